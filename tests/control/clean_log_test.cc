/*
 * Tests cleanLog, which deletes files in the configured log directory that start with the prefix,
 * and the CleanLog task that runs it repeatedly. A file goes if its rotation index lies too far
 * below the largest index, or if it is older than the retention. The helpers set each file's
 * modification time relative to the test clock, list a directory's names, build the log section of
 * a configuration, and name rotated files as prefix, date, index and ".log". The cases cover how
 * many files are kept, the removal log, raising of the retention, names that read as index 0, an
 * empty prefix, a missing directory, and the task's loop.
 */
#include "control/clean_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>

#include "core/clock.h"
#include "core/file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace control {
namespace {

// Creates `name` in `dir`, last modified `age` before the test clock's now.
void MakeLog(const test::TempDir& dir, const std::string& name, std::chrono::seconds age) {
  const std::string path = dir.file(name);
  std::ofstream(path) << "x\n";
  // The age is subtracted from core::Now rather than the wall clock, so the file times follow the
  // test clock. The nanosecond count is then split into whole seconds and the remainder for the
  // timespec.
  const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>(
      (core::Now() - age).time_since_epoch());
  const timespec ts{static_cast<time_t>(when.count() / 1000000000),
                    static_cast<long>(when.count() % 1000000000)};
  const timespec times[2] = {ts, ts};
  // Access and modification times get the same value. A failed call ends the helper through
  // ASSERT.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::set<std::string> Names(const test::TempDir& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.path().c_str());
  // A directory that cannot be opened gives an empty set instead of a crash. The loop ends when
  // readdir returns null.
  while (const dirent* e = d ? ::readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  if (d) ::closedir(d);
  return names;
}

core::GlobalConfig LogSection(const test::TempDir& dir, int64_t logsize, int64_t total,
                              const std::string& prefix = "agent") {
  core::GlobalConfig config;
  config.log.logdir = dir.path();
  config.log.logprefix = prefix;
  config.log.logsize = logsize;
  config.log.logtotalsize = total;
  // A one-day retention keeps the 10-second-old files of most tests, so only the index rule
  // removes files there.
  config.log.logretention.Set(86400);
  return config;
}

std::string IndexName(int idx, const std::string& prefix = "agent") {
  // For example, IndexName(12) is "agent2024010212.log": the index follows the date with no
  // separator.
  return prefix + "20240102" + std::to_string(idx) + ".log";
}

TEST(CleanLogTest, KeepsTotalSizeOverFileSizeFilesBelowTheLargestNumber) {
  struct Case {
    int64_t logsize;
    int64_t total;
    int first_kept;  // files numbered 0..15; those below this one go
    std::string prefix = "agent";
  };
  // The number of files kept is total divided by logsize. A logsize of 0 or -1 is read as 50, so
  // 500/50 = 10, the same as the first case. With 200/10 = 20, index 0 stays because 15 - 0 = 15
  // is not above 20. With a total of 0, every index n below 15 has 15 - n > 0, so only 15 stays.
  const std::vector<Case> cases = {
      {10, 100, 5},  // keep 10: 15 - n > 10 removes 0 to 4
      {0, 500, 5},   // a size of 0 counts as 50
      {-1, 500, 5},
      {10, 200, 0},  // 16 files are within the 20 to keep
      {10, 0, 15},   // nothing to keep: all but the largest
      // The number is the rotation index whatever the prefix's length (counting a
      // fixed 13 characters would read "261216" + index for this one and remove
      // indexes 0 to 9 as soon as index 10 exists).
      {10, 100, 5, "brightloom_"},
  };
  for (const Case& c : cases) {
    test::TestClock clock;
    test::TempDir dir;
    for (int i = 0; i <= 15; ++i) MakeLog(dir, IndexName(i, c.prefix), std::chrono::seconds(10));
    // other.log lacks the prefix, so it stays in every case.
    MakeLog(dir, "other.log", std::chrono::seconds(10));
    core::GlobalConfig config = LogSection(dir, c.logsize, c.total, c.prefix);
    cleanLog(config);
    std::set<std::string> want = {"other.log"};
    for (int i = c.first_kept; i <= 15; ++i) want.insert(IndexName(i, c.prefix));
    EXPECT_EQ(Names(dir), want) << c.prefix << " " << c.logsize << " " << c.total;
  }
}

TEST(CleanLogTest, RemovalsAreLoggedWithTheirFullPath) {
  test::TestClock clock;
  test::TempDir dir;
  for (int i = 0; i <= 3; ++i) MakeLog(dir, IndexName(i), std::chrono::seconds(10));
  core::GlobalConfig config = LogSection(dir, 10, 20);  // keep 2: 0 goes
  test::LogCapture log;
  cleanLog(config);
  // The logged path is the directory joined with the file name.
  EXPECT_EQ(log.Count("[INFO][cron][CleanLog] remove log " + dir.file(IndexName(0)) +
                      " success\n"),
            1u)
      << log.Text();
  // Four files went in and only index 0 went out.
  EXPECT_EQ(Names(dir).size(), 3u);
}

TEST(CleanLogTest, RetentionIsRaisedTo3600AndOlderFilesGoByAge) {
  test::TestClock clock;
  test::TempDir dir;
  // The two ages straddle 3600 s. Judged by the configured 60 s instead, both files would be
  // removed.
  MakeLog(dir, IndexName(0), std::chrono::seconds(3601));
  MakeLog(dir, IndexName(1), std::chrono::seconds(3599));
  // At 7200 s this file is past the 3600 s retention, so it is removed even though it has no date
  // or index.
  MakeLog(dir, "agent-notes", std::chrono::seconds(7200));  // any name with the prefix
  ASSERT_EQ(::mkdir(dir.file("agent-dir").c_str(), 0755), 0);  // directories stay
  // A total of 1000 over a size of 10 keeps 100 files, far more than exist, so only age removes
  // anything here.
  core::GlobalConfig config = LogSection(dir, 10, 1000);
  config.log.logretention.Set(60);
  cleanLog(config);
  // The raised retention is written back into the configuration passed in.
  EXPECT_EQ(config.log.logretention.Get(), 3600);
  EXPECT_EQ(Names(dir), (std::set<std::string>{IndexName(1), "agent-dir"}));
}

TEST(CleanLogTest, ShortNamesCountAsNumberZeroAndTheCleaningGoesOn) {
  test::TestClock clock;
  test::TempDir dir;
  MakeLog(dir, "agent.log", std::chrono::seconds(10));        // nothing after the prefix
  MakeLog(dir, "agent7.log", std::chrono::seconds(10));       // shorter than prefix and date
  MakeLog(dir, "agent20240102x.log", std::chrono::seconds(10));  // not a number: 0
  for (int i = 1; i <= 3; ++i) MakeLog(dir, IndexName(i), std::chrono::seconds(10));
  core::GlobalConfig config = LogSection(dir, 10, 20);  // keep 2: largest 3, 0 goes
  cleanLog(config);
  // All three short or non-numeric names read as index 0. The largest index is 3, and 3 - 0 = 3
  // exceeds the 2 kept, so they go. 3 - 1 = 2 does not exceed 2, so index 1 stays. Cleaning
  // continues past the names that did not parse.
  EXPECT_EQ(Names(dir), (std::set<std::string>{IndexName(1), IndexName(2), IndexName(3)}));
}

TEST(CleanLogTest, EmptyPrefixDoesNothingAndAMissingDirectoryIsLogged) {
  test::TestClock clock;
  test::TempDir dir;
  MakeLog(dir, IndexName(0), std::chrono::seconds(99999));
  core::GlobalConfig config = LogSection(dir, 10, 0);
  // With an empty prefix, a total of 0 and a 99999 s old file would otherwise remove it. Neither
  // the file nor the retention of 60 is touched.
  config.log.logprefix = "";
  config.log.logretention.Set(60);
  cleanLog(config);
  EXPECT_EQ(Names(dir).size(), 1u);
  EXPECT_EQ(config.log.logretention.Get(), 60);

  config.log.logprefix = "agent";
  // The trailing slash does not show in the logged error, which names ".../gone".
  config.log.logdir = dir.file("gone/");
  test::LogCapture log;
  cleanLog(config);
  EXPECT_EQ(log.Count("[ERROR][cron][CleanLog] read log dir failed: open " + dir.file("gone") +
                      ": No such file or directory\n"),
            1u)
      << log.Text();
}

TEST(CleanLogTest, TaskCleansAtOnceThenEvery600SecondsUntilTheStop) {
  test::TestClock clock;
  test::TempDir dir;
  auto saved = core::Config();
  auto config = std::make_shared<core::GlobalConfig>(LogSection(dir, 10, 100));
  config->log.logretention.Set(1);
  core::SetConfig(config);
  // The task loops until the test clock stops it. Three sleeps of 600 s are recorded, and the
  // clean runs once before the first of them.
  clock.StopAfterSleeps(2);
  CleanLog();
  // The saved configuration is restored before the checks, so a failing expectation does not leave
  // this test's configuration in place.
  core::SetConfig(saved);
  EXPECT_EQ(clock.sleeps(), std::vector<core::Duration>(3, std::chrono::seconds(600)));
  // The retention rising from 1 to 3600 shows that the task cleaned using the shared
  // configuration.
  EXPECT_EQ(config->log.logretention.Get(), 3600);
}

}  // namespace
}  // namespace control
