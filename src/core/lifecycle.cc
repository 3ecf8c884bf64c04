/*
 * Handles the agent's termination signals, stop sequence and start record. Termination signals are
 * blocked in every thread and collected with sigwait, so each one arrives as a return value rather
 * than in an asynchronous handler. Stop steps collect in a mutex-guarded list; RunStopSteps copies
 * the list and runs the copy on a detached thread so that a stuck step cannot keep the process
 * past its budget. The start record appends a local-time line to fatal.log.
 */
#include "core/lifecycle.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "core/log.h"

namespace core {

namespace {

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  return set;
}

struct StopStep {
  std::string name;
  std::function<void()> run;
};
ABSL_CONST_INIT absl::Mutex steps_mu(absl::kConstInit);
std::vector<StopStep> steps ABSL_GUARDED_BY(steps_mu);

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string WaitForTerminationSignal() {
  sigset_t set = TerminationSet();
  int sig = 0;
  // sigwait is retried until it reports success, so the switch always sees a signal from the set.
  while (sigwait(&set, &sig) != 0) {
  }
  switch (sig) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      // SIGQUIT is the only other signal in the set.
      return "quit";
  }
}

void AddStopStep(std::string name, std::function<void()> step) {
  absl::MutexLock lock(&steps_mu);
  steps.push_back({std::move(name), std::move(step)});
}

void RunStopSteps(Duration budget) {
  std::vector<StopStep> todo;
  {
    absl::MutexLock lock(&steps_mu);
    // A copy is taken so that the lock is not held while steps run, and steps added later are not
    // part of this run.
    todo = steps;
  }
  // The helper owns copies of everything it touches: when the budget runs out the
  // process ends while it may still be running.
  auto done = std::make_shared<absl::Notification>();
  std::thread([todo = std::move(todo), done] {
    for (const StopStep& step : todo) step.run();
    done->Notify();
  }).detach();
  // On timeout this returns while the helper may still be running; the copies it owns keep it
  // valid.
  if (!done->WaitForNotificationWithTimeout(absl::FromChrono(budget))) {
    WARN("[main] stop steps did not finish in time; stopping anyway");
  }
}

std::string StartTimeText(SystemTime t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  // Nanoseconds below the whole second, for example 123450000 for .12345.
  int64_t nanos = duration_cast<nanoseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm;
  localtime_r(&tt, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = date;
  if (nanos > 0) {
    // The zero padding keeps leading zeros: 5000 ns gives "000005000", and trimming leaves
    // ".000005".
    std::string frac = fmt::format("{:09d}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  char zone[32];
  std::strftime(zone, sizeof zone, " %z %Z", &tm);
  return out + zone;
}

void WriteStartRecord(const std::string& logdir) {
  // An empty logdir falls back to the relative directory "log".
  std::string path = (logdir.empty() ? std::string("log") : logdir) + "/fatal.log";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
  if (fd < 0) {
    std::string err = "open " + path + ": " + std::strerror(errno);
    INFOF("[main] open fatal path err: %v \n", err);
    std::string out = Sprintf("[main] open fatal path err: %v \n", err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return;
  }
  std::string line = "agent start time: " + StartTimeText(Now()) + "\n";
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ERRORF("[main][catchFatalInfo]  write time info to fatal.log err: %v\n",
           std::string(std::strerror(errno)));
  }
  ::fsync(fd);
  ::close(fd);
}

}  // namespace core
