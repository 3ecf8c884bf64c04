/*
 * Tests FileFollower, which follows a file by path and passes each complete line and its 1-based
 * number to the callback given to Run. Following runs Run on its own thread and stores the
 * delivered lines under a mutex. The tests append, rename, truncate, unlink and recreate the file,
 * then wait for the expected lines. Numbering restarts at 1 whenever a new or truncated file is
 * picked up. Stop makes Run return, and a missing parent directory makes Run fail at once.
 */
#include "core/file_follower.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace core {
namespace {

using Line = std::pair<std::string, int64_t>;
using Lines = std::vector<Line>;
// The upper bound for each wait. WaitFor does not fail on timeout, so the EXPECT on its result
// reports it.
constexpr std::chrono::seconds kWait(10);

// Opens in append mode and closes at the end of the statement, so the text is on disk before
// Append returns.
void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text;
}

// A follower running on its own thread, collecting what it delivers.
class Following {
 public:
  // The thread is started in the body, after every member exists, because the callback locks mu_
  // and appends to lines_.
  explicit Following(const std::string& path) : follower_(path) {
    thread_ = std::thread([this] {
      // Run blocks until Stop. Its status is stored together with done_ so tests can check how it
      // ended.
      absl::Status st = follower_.Run([this](std::string_view line, int64_t number) {
        absl::MutexLock lock(&mu_);
        lines_.emplace_back(std::string(line), number);
      });
      absl::MutexLock lock(&mu_);
      status_ = st;
      done_ = true;
    });
  }
  // Stops and joins before the members the thread uses are destroyed.
  ~Following() { Stop(); }

  // Stop comes first so Run returns; otherwise join would wait on a Run that is still following.
  void Stop() {
    follower_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  Lines lines() const {
    absl::MutexLock lock(&mu_);
    return lines_;
  }
  // Waits until `n` lines have arrived; gives them.
  Lines WaitFor(size_t n) const {
    test::WaitUntil([&] { return lines().size() >= n; }, kWait);
    return lines();
  }
  bool done() const {
    absl::MutexLock lock(&mu_);
    return done_;
  }
  absl::Status status() const {
    absl::MutexLock lock(&mu_);
    return status_;
  }

 private:
  FileFollower follower_;
  mutable absl::Mutex mu_;
  // Each entry is the line text and the number the follower gave it.
  Lines lines_ ABSL_GUARDED_BY(mu_);
  absl::Status status_ ABSL_GUARDED_BY(mu_);
  bool done_ ABSL_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

TEST(FileFollowerTest, DeliversLinesFromTheFirstByteAndAsTheFileGrows) {
  test::TempDir dir;
  const std::string path = dir.file("messages");
  Append(path, "one\ntwo\n");
  Following f(path);
  EXPECT_EQ(f.WaitFor(2), (Lines{{"one", 1}, {"two", 2}}));
  Append(path, "thr");  // no line feed yet: not a line
  Append(path, "ee\n\nfive\r\n");
  EXPECT_EQ(f.WaitFor(5), (Lines{{"one", 1}, {"two", 2}, {"three", 3}, {"", 4}, {"five\r", 5}}));
}

TEST(FileFollowerTest, RenameRotationReadsTheOldFileToItsEndThenTheNewFromLineOne) {
  test::TempDir dir;
  const std::string path = dir.file("messages");
  Append(path, "a1\n");
  Following f(path);
  f.WaitFor(1);
  // The follower still has the old file open and keeps reading it under its new name.
  ASSERT_EQ(::rename(path.c_str(), dir.file("messages.1").c_str()), 0);
  Append(dir.file("messages.1"), "a2\n");  // the writer has not switched yet
  f.WaitFor(2);
  Append(path, "b1\nb2\n");
  // The old file's lines keep counting 1, 2; the new file at the watched path starts again at 1.
  EXPECT_EQ(f.WaitFor(4), (Lines{{"a1", 1}, {"a2", 2}, {"b1", 1}, {"b2", 2}}));
  Append(path, "b3\n");
  EXPECT_EQ(f.WaitFor(5).back(), (Line{"b3", 3}));
}

TEST(FileFollowerTest, TruncationStartsOverFromLineOne) {
  test::TempDir dir;
  const std::string path = dir.file("messages");
  Append(path, "a long first line\nand a second\n");
  Following f(path);
  f.WaitFor(2);
  std::ofstream(path, std::ios::trunc).close();
  Append(path, "new\n");
  EXPECT_EQ(f.WaitFor(3).back(), (Line{"new", 1}));
}

TEST(FileFollowerTest, WaitsForAFileThatAppearsLaterWithOneWarning) {
  test::TempDir dir;
  const std::string path = dir.file("messages");
  test::LogCapture log;
  Following f(path);
  const std::string warning =
      "[WARN][core][FileFollower] " + path + " does not exist yet, waiting for it\n";
  // The warning must appear exactly once while waiting. The count is checked again at the end to
  // show it was not repeated.
  ASSERT_TRUE(test::WaitUntil([&] { return log.Count(warning) == 1; }, kWait)) << log.Text();
  Append(dir.file("other"), "x\n");  // other names in the directory change nothing
  Append(dir.file("tmp"), "late\n");
  // The file appears under the watched name by a rename into place.
  ASSERT_EQ(::rename(dir.file("tmp").c_str(), path.c_str()), 0);
  EXPECT_EQ(f.WaitFor(1), (Lines{{"late", 1}}));
  EXPECT_EQ(log.Count(warning), 1u);
}

TEST(FileFollowerTest, DeleteAndRecreateFollowsTheNewFile) {
  test::TempDir dir;
  const std::string path = dir.file("messages");
  Append(path, "old\n");
  Following f(path);
  f.WaitFor(1);
  // After unlink, the next Append creates a new file at the same path, and its first line is
  // numbered 1.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  Append(path, "fresh\n");
  EXPECT_EQ(f.WaitFor(2).back(), (Line{"fresh", 1}));
}

TEST(FileFollowerTest, OverlongLineIsCutAndTheNextLineKeepsItsNumber) {
  test::TempDir dir;
  const std::string path = dir.file("messages");
  // The line is 1000 bytes longer than kMaxLineBytes.
  const std::string huge(FileFollower::kMaxLineBytes + 1000, 'x');
  Append(path, huge + "\nafter\n");
  Following f(path);
  Lines got = f.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, huge.substr(0, FileFollower::kMaxLineBytes));
  EXPECT_EQ(got[1], (Line{"after", 2}));
}

TEST(FileFollowerTest, StopEndsRunPromptlyAndAMissingDirectoryIsAnError) {
  test::TempDir dir;
  Following f(dir.file("messages"));
  // Stopped before the file ever exists; Run still ends with an ok status.
  f.Stop();
  EXPECT_TRUE(f.done());
  EXPECT_TRUE(f.status().ok()) << f.status();

  // With the parent directory missing, Run returns at once, and the error names the directory it
  // tried to watch.
  FileFollower missing(dir.file("no/such/messages"));
  absl::Status st = missing.Run([](std::string_view, int64_t) {});
  EXPECT_EQ(st.message(), "inotify_add_watch " + dir.file("no/such") +
                              ": No such file or directory");
}

}  // namespace
}  // namespace core
