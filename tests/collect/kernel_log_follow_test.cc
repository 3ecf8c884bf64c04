/*
 * Tests the kernel log follower. FollowKernelLog tails a messages file through a FileFollower,
 * matches kernel lines against rules, counts firings in an alarm store, and writes each processed
 * line to kernel.record. On the first open and on each reopen after rotation or truncation, it
 * looks for the recorded line: if found it resumes after it, otherwise it skips every line already
 * present. KernelLogRun runs the task on its own thread, so tests append to the file and poll the
 * record or the captured log under a real-time timeout.
 */
#include "collect/kernel_log_follow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "collect/kernel_log_record.h"
#include "collect/kernel_log_rules.h"
#include "core/file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"
#include "support/wait.h"

namespace collect {
namespace {

// The timeout for each poll of state written by the follower thread.
constexpr std::chrono::seconds kWait(10);

// The n-th kernel line of the fixtures, matched by the rule "msg".
std::string KernelLine(int n) {
  // Each line carries "msg n" after the bracketed uptime, so it fires the rule "msg" once and
  // leaves a distinct record.
  return "Jan 12 10:11:12 host kernel: [100." + std::to_string(n) + "] msg " + std::to_string(n);
}

std::string KernelLines(int from, int to) {
  std::string text;
  for (int n = from; n <= to; ++n) text += KernelLine(n) + "\n";
  return text;
}

void Append(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next step.
  std::ofstream(path, std::ios::app) << text;
}

// Puts `text` under `path` in one step, as a rotation does.
void Replace(const test::TempDir& dir, const std::string& path, const std::string& text) {
  // Writing the temporary file in the same directory keeps the rename on one file system, so the
  // target is replaced by a new file in a single step.
  const std::string tmp = dir.file("incoming");
  std::ofstream(tmp, std::ios::trunc) << text;
  ASSERT_EQ(::rename(tmp.c_str(), path.c_str()), 0);
}

std::string Record(const test::TempDir& dir) {
  auto text = core::ToString(KernelRecordPath(dir.path()));
  // "<missing>" never equals a kernel line, so waits keep polling until the record exists.
  return text.ok() ? *text : "<missing>";
}

// The follower task on a thread of its own over a temp log and record directory,
// with the rule "msg" (type "m") in a rule cache of its own.
class KernelLogRun {
 public:
  // The path defaults to a messages file in dir. follower_ is declared after messages_, so it is
  // built from a path that is already set.
  explicit KernelLogRun(const test::TempDir& dir, std::string messages = "")
      : messages_(messages.empty() ? dir.file("messages") : std::move(messages)),
        follower_(messages_) {
    SetRules(rules_, {{"msg", "m"}});
    // An inited that returns true lets the task start at once; tests replace it through task().
    task_ = {dir.path(), &rules_, &alarms_, [] { return true; }};
  }
  // Stopping the follower first makes FollowKernelLog return, so the thread can be joined.
  ~KernelLogRun() { Stop(); }

  void Start() {
    thread_ = std::thread([this] {
      FollowKernelLog(task_, follower_);
      // Set only after FollowKernelLog returns, so tests can see that the task ended on its own.
      ended_ = true;
    });
  }
  void Stop() {
    follower_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  // The number of firings collected so far (and forgets them).
  int Firings() {
    int n = 0;
    // Each collected value holds a count of firings, so the sum is the total since the previous
    // call.
    for (const auto& v : alarms_.Collect(*rules_.GetItems())) n += static_cast<int>(v.Value);
    return n;
  }
  const std::string& messages() const { return messages_; }
  bool ended() const { return ended_.load(); }
  KernelLogTask& task() { return task_; }

 private:
  std::string messages_;
  core::KlogConfCache rules_;
  kernelLogAlarm alarms_;
  KernelLogTask task_;
  core::FileFollower follower_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

bool WaitForRecord(const test::TempDir& dir, const std::string& line) {
  return test::WaitUntil([&] { return Record(dir) == line; }, kWait);
}

// True when the log holds `lines` in this order (each line's time stamp aside).
bool LinesInOrder(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    // Searching from at, which moves past each match, makes a line count only when it comes after
    // the previous one.
    at = text.find("] " + line, at);
    if (at == std::string::npos) return false;
    at += line.size();
  }
  return true;
}

// Waits until the follower has opened a file and counted what to skip: lines
// appended after that are new.
bool WaitForReopen(const test::LogCapture& log, const std::string& skip_line) {
  // Exactly one match is required: the skip line of this open, not of a later reopen.
  return test::WaitUntil([&] { return log.Count(skip_line) == 1; }, kWait);
}

// A run that has processed lines up to `n` + 1 of its first file (1 to n were
// there before, and recorded).
void StartAndProcessOneLine(const test::TempDir& dir, KernelLogRun& run, int n) {
  Append(run.messages(), KernelLines(1, n));
  ASSERT_TRUE(WriteKernelRecord(KernelRecordPath(dir.path()), KernelLine(n)).ok());
  run.Start();
  Append(run.messages(), KernelLines(n + 1, n + 1));
  ASSERT_TRUE(WaitForRecord(dir, KernelLine(n + 1)));
  EXPECT_EQ(run.Firings(), 1);
}

TEST(KernelLogFollowTest, ResumesAfterTheRecordedLine) {
  test::TempDir dir;
  KernelLogRun run(dir);
  Append(run.messages(), KernelLines(1, 125));
  ASSERT_TRUE(WriteKernelRecord(KernelRecordPath(dir.path()), KernelLine(120)).ok());
  test::LogCapture log;
  run.Start();
  ASSERT_TRUE(WaitForRecord(dir, KernelLine(125))) << Record(dir);
  EXPECT_EQ(run.Firings(), 5);  // lines 121 to 125
  EXPECT_TRUE(LinesInOrder(
      log.Text(),
      {"[INFO][sys][CollectKernelLog] Klog Config init finished,start to collect!\n",
       "[INFO][sys][CollectKernelLog] Tail file, firstopen or reopen\n",
       "[INFO][sys][CollectKernelLog] Tail file, firstopen or reopen, found [" + KernelLine(120) +
           "] in messages offset: 120\n"}))
      << log.Text();
  EXPECT_EQ(log.Count("[DEBUG][sys][CollectKernelLog] match success update alarm," +
                      KernelLine(121) + "\n"),
            1u);
  // New lines are processed as they come; other tags are ignored and not recorded.
  Append(run.messages(), "Jan 12 10:11:13 host sshd[42]: msg from sshd\n" + KernelLine(126) + "\n");
  ASSERT_TRUE(WaitForRecord(dir, KernelLine(126)));
  EXPECT_EQ(run.Firings(), 1);
  Append(run.messages(), "Jan 12 10:11:13 host sshd[42]: msg from sshd\n");
  Append(run.messages(), "2024-01-12T10:11:12+08:00 host kernel: msg iso\n");
  Append(run.messages(), "Jan 12 10:11:12 host kernel: quiet\n");
  // "quiet" matches no rule but is still recorded. Waiting for it shows that the sshd and ISO
  // lines before it were read without firing.
  ASSERT_TRUE(WaitForRecord(dir, "Jan 12 10:11:12 host kernel: quiet"));
  EXPECT_EQ(run.Firings(), 0);
}

TEST(KernelLogFollowTest, RenameRotationSkipsTheLinesTheNewFileHoldsAtReopen) {
  test::TempDir dir;
  KernelLogRun run(dir);
  ASSERT_NO_FATAL_FAILURE(StartAndProcessOneLine(dir, run, 2));
  test::LogCapture log;
  ASSERT_EQ(::rename(run.messages().c_str(), dir.file("messages.1").c_str()), 0);
  Replace(dir, run.messages(), KernelLines(10, 12));
  ASSERT_TRUE(WaitForReopen(log, "[INFO][sys][CollectKernelLog] Tail file, firstopen or reopen, "
                                 "not found [" + KernelLine(3) + "] in messages offset: 3\n"))
      << log.Text();
  Append(run.messages(), KernelLines(13, 13));
  ASSERT_TRUE(WaitForRecord(dir, KernelLine(13))) << log.Text();
  EXPECT_EQ(run.Firings(), 1);  // 10 to 12 were in the file at its opening
}

TEST(KernelLogFollowTest, ANewFileOfExactlyOneLineIsProcessed) {
  test::TempDir dir;
  KernelLogRun run(dir);
  ASSERT_NO_FATAL_FAILURE(StartAndProcessOneLine(dir, run, 1));
  test::LogCapture log;
  Replace(dir, run.messages(), KernelLines(20, 20));
  ASSERT_TRUE(WaitForRecord(dir, KernelLine(20))) << log.Text();
  EXPECT_EQ(run.Firings(), 1);
  EXPECT_EQ(log.Count("not found [" + KernelLine(2) + "] in messages offset: 0\n"), 1u);
}

TEST(KernelLogFollowTest, AnEmptyRecordSkipsTheLinesPresentAtOpen) {
  test::TempDir dir;
  KernelLogRun run(dir);
  Append(run.messages(), KernelLines(1, 3));
  // An empty record matches nothing, so the 3 lines present at open are skipped and a read failure
  // with a nil error is logged.
  ASSERT_TRUE(WriteKernelRecord(KernelRecordPath(dir.path()), "").ok());
  test::LogCapture log;
  run.Start();
  ASSERT_TRUE(WaitForReopen(log, "[INFO][sys][CollectKernelLog] Tail file, firstopen or reopen, "
                                 "not found [] in messages offset: 3\n"))
      << log.Text();
  Append(run.messages(), KernelLines(4, 4));
  ASSERT_TRUE(WaitForRecord(dir, KernelLine(4)));
  EXPECT_EQ(run.Firings(), 1);
  EXPECT_EQ(log.Count("Read record file failed or empty file,error: <nil>\n"), 1u);
}

TEST(KernelLogFollowTest, TruncationSkipsTheLinesPresentAtReopen) {
  test::TempDir dir;
  KernelLogRun run(dir);
  ASSERT_NO_FATAL_FAILURE(StartAndProcessOneLine(dir, run, 5));
  test::LogCapture log;
  {
    // Truncate and write the new file's first lines in one write.
    std::ofstream out(run.messages(), std::ios::trunc);
    out << KernelLines(30, 31);
  }
  ASSERT_TRUE(WaitForReopen(log, "not found [" + KernelLine(6) + "] in messages offset: 2\n"))
      << log.Text();
  Append(run.messages(), KernelLines(32, 32));
  ASSERT_TRUE(WaitForRecord(dir, KernelLine(32)));
  EXPECT_EQ(run.Firings(), 1);
}

TEST(KernelLogFollowTest, AFileThatAppearsLaterIsFollowedWithoutARecord) {
  test::TempDir dir;
  KernelLogRun run(dir);
  test::LogCapture log;
  run.Start();
  // The follower keeps waiting until the file appears.
  ASSERT_TRUE(test::WaitUntil([&] { return log.Count("does not exist yet") == 1; }, kWait));
  // The file is created with 4 lines; with no record file, all 4 are skipped.
  Replace(dir, run.messages(), KernelLines(1, 4));
  ASSERT_TRUE(WaitForReopen(log, "not found kernel.record file offset: 4\n")) << log.Text();
  Append(run.messages(), KernelLines(5, 5));
  ASSERT_TRUE(WaitForRecord(dir, KernelLine(5))) << log.Text();
  EXPECT_EQ(run.Firings(), 1);
  const std::string record = KernelRecordPath(dir.path());
  EXPECT_TRUE(LinesInOrder(
      log.Text(),
      {"[INFO][sys][CollectKernelLog] Tail file, firstopen or reopen\n",
       "[ERROR][sys][readOrWriteData] Read record file failed or empty file,error: open " +
           record + ": No such file or directory\n",
       "[ERROR][sys][CollectKernelLog] Read kernel.record failed,error: open " + record +
           ": No such file or directory\n",
       "[INFO][sys][CollectKernelLog] Tail file, firstopen or reopen, not found kernel.record "
       "file offset: 4\n"}))
      << log.Text();
}

TEST(KernelLogFollowTest, AnUnwritableRecordIsLoggedPerLineAndMatchingGoesOn) {
  test::TempDir dir;
  test::TempDir logs;
  KernelLogRun run(dir, logs.file("messages"));
  // Records go to a directory that does not exist, so every write of the record fails.
  run.task().dir = dir.file("missing");
  Append(run.messages(), KernelLines(1, 1));  // no record to read: skipped
  test::LogCapture log;
  run.Start();
  ASSERT_TRUE(WaitForReopen(log, "not found kernel.record file offset: 1\n")) << log.Text();
  Append(run.messages(), KernelLines(2, 3));
  const std::string save = "[ERROR][sys][CollectKernelLog] Save log time failed,error: open " +
                           dir.file("missing/kernel.record") + ": No such file or directory\n";
  // There is one failed save per processed line, two here, and both lines still fire.
  ASSERT_TRUE(test::WaitUntil([&] { return log.Count(save) == 2; }, kWait)) << log.Text();
  EXPECT_EQ(run.Firings(), 2);
}

TEST(KernelLogFollowTest, WaitsForTheFirstRulesEveryThreeSeconds) {
  test::TempDir dir;
  KernelLogRun run(dir);
  test::TestClock clock(test::TestClock::Mode::kAutomatic);
  std::atomic<int> looks{0};
  // inited returns false twice and then true, so there are two 3 s sleeps before the task starts.
  run.task().inited = [&] { return ++looks > 2; };
  run.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return looks.load() == 3; }, kWait));
  run.Stop();
  EXPECT_EQ(clock.sleeps(), (std::vector<core::Duration>(2, std::chrono::seconds(3))));

  // A refused sleep (the process stops) ends the task before it follows anything.
  KernelLogRun never(dir);
  std::atomic<bool> escape{false};  // lets a task that missed the refusal end the test
  never.task().inited = [&] { return escape.load(); };
  // From here on, every sleep is refused.
  clock.Stop();
  test::LogCapture log;
  never.Start();
  EXPECT_TRUE(test::WaitUntil([&] { return never.ended(); }, kWait));
  escape = true;
  never.Stop();
  // "start to collect" is never logged, so the task ended while still waiting for rules.
  EXPECT_EQ(log.Count("start to collect"), 0u);
}

TEST(KernelLogFollowTest, RecordPathFallsBackToTheLoggersDirectory) {
  EXPECT_EQ(KernelRecordPath("/var/log/agent"), "/var/log/agent/kernel.record");
  // An empty directory falls back to "log".
  EXPECT_EQ(KernelRecordPath(""), "log/kernel.record");
}

}  // namespace
}  // namespace collect
