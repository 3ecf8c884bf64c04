/*
 * Tests the service-manager notification helpers. Messages go to the socket named by NOTIFY_SOCKET
 * and keep going there while the variable is set. With no socket and a WATCHDOG_PID that is not
 * this process, nothing is sent and no watchdog task runs. When the watchdog does run, it pings at
 * half of WATCHDOG_USEC for as long as the health callback answers true. Each test sets its
 * environment through ScopedEnv and receives on a test NotifySocket, and the test clock records
 * each sleep and can refuse one to end the task.
 */
#include "core/systemd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/notify_socket.h"
#include "support/scoped_env.h"
#include "support/test_clock.h"
#include "support/wait.h"

namespace core {
namespace {

using namespace std::chrono_literals;

using test::ScopedEnv;

TEST(SystemdTest, NotifyReachesTheManagersSocket) {
  test::NotifySocket manager;
  ScopedEnv env;
  env.Set("NOTIFY_SOCKET", manager.path());
  SystemdNotify("READY=1\nSTATUS=running");
  EXPECT_EQ(manager.Receive(5s), "READY=1\nSTATUS=running");
  // The variable stays for the messages that follow.
  SystemdNotify("STOPPING=1");
  EXPECT_EQ(manager.Receive(5s), "STOPPING=1");
}

TEST(SystemdTest, WithoutAManagerNothingIsSentAndNoWatchdogRuns) {
  test::NotifySocket manager;
  ScopedEnv env;
  env.Unset("NOTIFY_SOCKET");
  env.Set("WATCHDOG_USEC", "2000000");
  env.Set("WATCHDOG_PID", "1");  // set for another process: not ours
  test::TestClock clock;
  SystemdNotify("READY=1");
  // The interval is zero here, which is why StartWatchdog below starts nothing.
  EXPECT_EQ(SystemdWatchdogInterval(), Duration::zero());
  StartWatchdog([] { return true; });
  EXPECT_EQ(manager.Receive(100ms), std::nullopt);
  // No recorded sleep shows that the watchdog task never started.
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(SystemdTest, WatchdogPingsOnlyWhileHealthy) {
  test::NotifySocket manager;
  ScopedEnv env;
  env.Set("NOTIFY_SOCKET", manager.path());
  env.Set("WATCHDOG_USEC", "2000000");
  // WATCHDOG_PID names this process, so the watchdog applies; 2000000 microseconds gives the 2 s
  // asserted next.
  env.Set("WATCHDOG_PID", std::to_string(::getpid()));
  ASSERT_EQ(SystemdWatchdogInterval(), 2s);
  test::LogCapture log;
  test::TestClock clock;
  // Four sleeps are allowed, so the callback is asked four times before the fifth sleep ends the
  // task.
  clock.StopAfterSleeps(4);
  // Asked once after each of the four sleeps: well, stalled twice, well again.
  auto answers = std::make_shared<std::vector<bool>>(std::vector<bool>{true, false, false, true});
  auto asked = std::make_shared<std::atomic<size_t>>(0);
  // The callback holds its state by shared pointer, so it stays valid even if the task runs after
  // this scope ends.
  StartWatchdog([answers, asked] { return (*answers)[asked->fetch_add(1) % answers->size()]; });
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) {
    std::optional<std::string> m = manager.Receive(5s);
    // A missing message stops collecting, so the comparison shows exactly what did arrive.
    if (!m) break;
    got.push_back(*m);
  }
  // Traced: true pings; the first false sends the unhealthy status; the second false sends nothing
  // new; the final true sends STATUS=running and then pings again, giving four messages.
  EXPECT_EQ(got,
            (std::vector<std::string>{"WATCHDOG=1", "STATUS=unhealthy: collection or queue stalled",
                                      "STATUS=running", "WATCHDOG=1"}));
  // The fifth sleep is refused and ends the task.
  EXPECT_TRUE(test::WaitUntil([&] { return clock.sleeps().size() == 5; }, 5000ms));
  EXPECT_EQ(clock.sleeps().front(), 1s);  // half the interval
  EXPECT_EQ(asked->load(), 4u);
  // Only one error line appears although the callback answered false twice in a row.
  EXPECT_EQ(log.Count("[ERROR][main][watchdog] agent is not healthy, stop watchdog pings\n"), 1u)
      << log.Text();
  // No further message arrives once the task has ended.
  EXPECT_EQ(manager.Receive(50ms), std::nullopt);
}

}  // namespace
}  // namespace core
