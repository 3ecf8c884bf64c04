/*
 * Tests WatchChain, which starts from one ZkWatch and a re-read callback. When the current watch
 * fires, the chain logs the event at INFO and calls the re-read, which either returns the next
 * watch to wait on or an error that ends the chain. Stop cancels the current watch with "name
 * container closed" and runs no further re-read. A watch that a re-read arms while Stop is under
 * way is cancelled as well. The chain reacts asynchronously, so every check polls with WaitUntil.
 */
#include "naming/name_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "absl/synchronization/notification.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace naming {
namespace {

using test::LogCapture;

// Upper bound for each poll; a passing run returns as soon as its condition holds.
constexpr std::chrono::seconds kWait(10);

using WatchOrError = absl::StatusOr<std::shared_ptr<ZkWatch>>;

// The event's TextForm is what the log checks below count, so path, state and the empty err must
// match them exactly.
ZkEvent ChildrenChanged(const std::string& path) {
  return ZkEvent{ZkEventType::kNodeChildrenChanged, kStateHasSession, path, ""};
}

TEST(NameWatchChainTest, RereadsOnEachEventAndEndsWhenAReadFails) {
  LogCapture log;
  auto first = std::make_shared<ZkWatch>();
  auto second = std::make_shared<ZkWatch>();
  std::atomic<int> rereads{0};
  // The first re-read arms `second`, and every later one fails, so the chain should end after
  // exactly two re-reads.
  WatchChain chain(first, [&]() -> WatchOrError {
    if (++rereads == 1) return second;
    return absl::NotFoundError("zk: node does not exist");
  });

  first->Fire(ChildrenChanged("/chain-a"));
  ASSERT_TRUE(test::WaitUntil([&] { return rereads.load() == 1; }, kWait));
  EXPECT_FALSE(chain.Done());  // waits on the watch the re-read armed

  second->Fire(ChildrenChanged("/chain-b"));
  ASSERT_TRUE(test::WaitUntil([&] { return chain.Done(); }, kWait));
  EXPECT_EQ(rereads.load(), 2);
  // Each fired event is logged once, and the path tells the two events apart.
  EXPECT_EQ(log.Count("[INFO]cat watcher {Type:EventNodeChildrenChanged State:StateHasSession "
                      "Path:/chain-a Err:}\n"),
            1);
  EXPECT_EQ(log.Count("[INFO]cat watcher {Type:EventNodeChildrenChanged State:StateHasSession "
                      "Path:/chain-b Err:}\n"),
            1);
}

TEST(NameWatchChainTest, StopDropsTheWatchAndRereadsNothing) {
  LogCapture log;
  auto first = std::make_shared<ZkWatch>();
  std::atomic<int> rereads{0};
  {
    WatchChain chain(first, [&]() -> WatchOrError {
      ++rereads;
      return std::make_shared<ZkWatch>();
    });
    // Stop comes before any event, so no re-read can have started.
    chain.Stop();
    ASSERT_TRUE(test::WaitUntil([&] { return chain.Done(); }, kWait));
  }
  // The chain is destroyed at the end of the scope, but Stop had already cancelled `first`, so
  // this Wait returns at once.
  ZkEvent dropped = first->Wait();
  EXPECT_EQ(dropped.type, ZkEventType::kNotWatching);
  EXPECT_EQ(dropped.err, "name container closed");
  EXPECT_EQ(rereads.load(), 0);
  // The cancel event is delivered to the watch but not logged as a watcher event.
  EXPECT_EQ(log.Count("cat watcher {Type:EventNotWatching State:StateUnknown Path: "
                      "Err:name container closed}"),
            0);
}

TEST(NameWatchChainTest, AWatchArmedWhileStoppingIsDropped) {
  auto first = std::make_shared<ZkWatch>();
  auto armed = std::make_shared<ZkWatch>();
  absl::Notification in_reread;
  absl::Notification finish_reread;
  // The two notifications hold the re-read open, so Stop is sure to land while it runs.
  WatchChain chain(first, [&]() -> WatchOrError {
    in_reread.Notify();
    finish_reread.WaitForNotification();
    return armed;
  });
  first->Fire(ChildrenChanged("/chain-c"));
  in_reread.WaitForNotification();
  chain.Stop();  // while the re-read is under way
  finish_reread.Notify();
  ASSERT_TRUE(test::WaitUntil([&] { return chain.Done(); }, kWait));
  // A zero wait only succeeds if the chain cancelled `armed` as soon as the re-read handed it
  // back.
  auto dropped = armed->WaitFor(std::chrono::milliseconds(0));
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->type, ZkEventType::kNotWatching);
  EXPECT_EQ(dropped->err, "name container closed");
}

}  // namespace
}  // namespace naming
