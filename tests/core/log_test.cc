/*
 * Tests the agent's logging. It covers level words, dated log file names with a numeric index, the
 * line layout, and RotateFile's switching by size, by day and after removal. It also checks
 * continuation across restarts, file and directory modes, and the global logger's level filter,
 * replacement and line safety under concurrent writes. AgentLogTest sends the global logger back
 * to the tests' capture after each test.
 */
#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace core {
namespace {

// Returns the file's contents, or an empty string if it cannot be read.
std::string Slurp(const std::string& path) { return ToString(path).value_or(""); }

size_t CountLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Local time of the given calendar moment.
SystemTime LocalTime(int year, int month, int day, int hour, int min, int sec) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // -1 lets mktime decide whether daylight saving applies on that local date.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(LogLevelTest, LevelWords) {
  // Only all-upper or all-lower words are recognised. Mixed case, empty and unknown words fall
  // back to 2, INFO.
  const std::vector<std::pair<std::string, int>> cases = {
      {"DEBUG", 1}, {"debug", 1}, {"INFO", 2},  {"info", 2}, {"WARN", 3}, {"warn", 3},
      {"ERROR", 4}, {"error", 4}, {"Debug", 2}, {"Warn", 2}, {"", 2},     {"fatal", 2},
  };
  for (const auto& [word, level] : cases) EXPECT_EQ(LevelFromWord(word), level) << word;
}

TEST(LogNameTest, NamesAndIndexParsing) {
  SystemTime t = LocalTime(2024, 1, 2, 15, 4, 5);
  // The name is dir/prefix, then yyyymmdd, then the index without padding, then suffix: index 0
  // gives "202401020" and index 12 gives "2024010212".
  EXPECT_EQ(LogName("log", "agent_", ".log", 0, t), "log/agent_202401020.log");
  EXPECT_EQ(LogName("log", "agent_", ".log", 12, t), "log/agent_2024010212.log");
  EXPECT_EQ(TodayLogPrefix("/var/log", "b_", t), "/var/log/b_20240102");

  struct Case {
    std::string name, dir;
    int idx;          // expected index
    std::string err;  // or expected error
  };
  // The index is the digits after the eight-digit date. A different directory gives "invalid log
  // filename". A short name, another prefix, non-digits or an index beyond int range each fail
  // index parsing.
  const std::vector<Case> cases = {
      {"log/agent_2024010212.log", "log", 12, ""},
      {"log/agent_202401020.log", "log", 0, ""},
      {"agent_202401027.log", "", 7, ""},
      {"/tmp/agent_202401020.log", "/var/logs", 0, "invalid log filename"},
      {"log/agent_2024.log", "log", 0, "parse idx failed: invalid format"},
      {"log/other_202401021.log", "log", 0, "parse idx failed: invalid format"},
      {"log/agent_20240102x.log", "log", 0, "parse idx failed: invalid index \"x\""},
      {"log/agent_2024010299999999999.log", "log", 0,
       "parse idx failed: invalid index \"99999999999\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto idx = ParseIdx(c.name, c.dir, "agent_", ".log");
    if (c.err.empty()) {
      ASSERT_TRUE(idx.ok()) << idx.status();
      EXPECT_EQ(*idx, c.idx);
    } else {
      ASSERT_FALSE(idx.ok());
      EXPECT_EQ(idx.status().message(), c.err);
    }
  }
}

TEST(LogLineTest, LayoutWithMicrosecondsWithoutLeadingZeros) {
  SystemTime t = LocalTime(2024, 1, 2, 15, 4, 5);
  EXPECT_EQ(
      FormatLine(t + std::chrono::microseconds(123456), Level::kInfo, "[main] start agent success"),
      "[2024-01-02 15:04:05.123456] [INFO][main] start agent success\n");
  EXPECT_EQ(FormatLine(t + std::chrono::microseconds(5), Level::kWarn, "x\n"),
            "[2024-01-02 15:04:05.5] [WARN]x\n");
  EXPECT_EQ(FormatLine(t, Level::kError, ""), "[2024-01-02 15:04:05.0] [ERROR]");
  EXPECT_EQ(FormatLine(t, Level::kDebug, "d"), "[2024-01-02 15:04:05.0] [DEBUG]d\n");
}

class RotateFileTest : public ::testing::Test {
 protected:
  // Records the failure and returns nullptr, so the test fails instead of dereferencing an error.
  std::unique_ptr<RotateFile> Open(int64_t size) {
    auto f = RotateFile::Open(dir_.path(), "agent_", ".log", size);
    EXPECT_TRUE(f.ok()) << f.status();
    return f.ok() ? std::move(*f) : nullptr;
  }
  // Uses today's date from Now() for the expected file name.
  std::string Name(int idx) { return LogName(dir_.path(), "agent_", ".log", idx, Now()); }
  test::TempDir dir_;
};

TEST_F(RotateFileTest, SizeIsCheckedOnEveryHundredthLine) {
  // Each line is 20 bytes with its newline, against a limit of 1000.
  auto f = Open(1000);
  const std::string line(19, 'x');
  for (int i = 0; i < 250; ++i) f->Write(line + "\n");
  // Line 100 finds 99 lines (1980 bytes) over the limit and opens index 1; line 200
  // does the same for index 1.
  EXPECT_EQ(CountLines(Slurp(Name(0))), 99u);
  EXPECT_EQ(CountLines(Slurp(Name(1))), 100u);
  EXPECT_EQ(CountLines(Slurp(Name(2))), 51u);
}

TEST_F(RotateFileTest, RemovedFileIsRecreatedUnderTheSameName) {
  auto f = Open(1 << 20);
  f->Write("one\n");
  // The next write recreates the removed file, which then holds only that line.
  ASSERT_EQ(::unlink(Name(0).c_str()), 0);
  f->Write("two\n");
  EXPECT_EQ(Slurp(Name(0)), "two\n");
}

TEST_F(RotateFileTest, NewDayOpensTheNewDatesFileKeepingTheIndex) {
  // The clock starts one second before midnight; Advance later moves it two seconds, past
  // midnight.
  test::TestClock clock(test::TestClock::Mode::kAutomatic, LocalTime(2024, 3, 9, 23, 59, 59));
  auto f = Open(1000);
  const std::string line(19, 'x');
  for (int i = 0; i < 100; ++i) f->Write(line + "\n");  // now at index 1
  f->Write("before midnight\n");
  clock.Advance(std::chrono::seconds(2));
  f->Write("after midnight\n");
  // The new date's file keeps the index reached before midnight.
  EXPECT_EQ(Slurp(dir_.file("agent_202403101.log")), "after midnight\n");
  EXPECT_NE(Slurp(dir_.file("agent_202403091.log")).find("before midnight"), std::string::npos);
}

TEST_F(RotateFileTest, RestartContinuesTheNewestFileOfTheDay) {
  {
    // Today's indexes 0 and 3 exist, plus an index 9 for another day, which must be ignored.
    std::ofstream(Name(0)) << "old\n";
    std::ofstream(Name(3)) << "newest\n";
    std::ofstream(dir_.file("agent_199901019.log")) << "another day\n";
    // Make index 0 older than index 3.
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, Name(0).c_str(), times, 0);
  }
  // Opening resumes today's newest file, index 3, and appends to it.
  auto f = Open(1000);
  f->Write("continued\n");
  EXPECT_EQ(Slurp(Name(3)), "newest\ncontinued\n");
  f.reset();
  // A newest file already over the limit makes the next start use the next index.
  std::ofstream(Name(3), std::ios::app) << std::string(2000, 'y') << "\n";
  auto g = Open(1000);
  g->Write("next\n");
  EXPECT_EQ(Slurp(Name(4)), "next\n");
}

TEST_F(RotateFileTest, UnwritableDirectoryFailsToOpen) {
  std::ofstream(dir_.file("plain")) << "a file, not a directory";
  // "plain" is a regular file, so no directory can be made under it.
  auto f = RotateFile::Open(dir_.file("plain") + "/sub", "a_", ".log", 1000);
  EXPECT_FALSE(f.ok());
}

TEST_F(RotateFileTest, FilesAreNotExecutableAndDirectoriesAre0755) {
  const mode_t old_mask = ::umask(0);  // show the modes asked for, not the umask's
  auto f = RotateFile::Open(dir_.file("a/b"), "agent_", ".log", 1000);
  ::umask(old_mask);
  ASSERT_TRUE(f.ok()) << f.status();
  (*f)->Write("line\n");
  struct stat st;
  ASSERT_EQ(::stat((*f)->path().c_str(), &st), 0);
  // Log files are created 0644, and every directory created along the path is 0755.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  for (const std::string& d : {dir_.file("a"), dir_.file("a/b")}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
  }
}

class AgentLogTest : public ::testing::Test {
 protected:
  // Points the agent log back at the tests' capture directory: left in dir_, its
  // next line would recreate the removed directory.
  void TearDown() override { test::LogCapture back_to_capture; }
  void Init(const std::string& level) {
    EXPECT_TRUE(InitLogger(dir_.path(), "agent_", ".log", 1, level).ok());
  }
  std::string Contents() {
    // Flushed first so the file holds every line written so far.
    FlushLogger();
    return Slurp(GetLogger().path());
  }
  test::TempDir dir_;
};

TEST_F(AgentLogTest, LevelsFilterLinesAndCallsFormatAsDocumented) {
  Init("warn");
  // DEBUG and INFO fall below warn. WARN joins its arguments with spaces, and ERRORF formats with
  // Sprintf, including %v of a status.
  DEBUG("hidden debug");
  INFOF("hidden info %d", 1);
  WARN("[x] shown", 42, "warn");
  ERRORF("[x] value:%v code:%02d name:%s", absl::InternalError("boom"), 7, std::string("n"));
  std::string text = Contents();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("] [WARN][x] shown 42 warn\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] [ERROR][x] value:boom code:07 name:n\n"), std::string::npos) << text;
  SetLogLevel("Warn");  // not a level word: counts as INFO
  INFO("now shown");
  EXPECT_NE(Contents().find("[INFO]now shown\n"), std::string::npos);
}

TEST_F(AgentLogTest, AFailedReplacementReportsTheErrorAndKeepsTheRunningLog) {
  Init("DEBUG");
  std::ofstream(dir_.file("plain")) << "a file, not a directory";
  // The replacement fails at mkdir and returns that error, while the logger in dir_ keeps running.
  absl::Status st = InitLogger(dir_.file("plain") + "/sub", "agent_", ".log", 1, "DEBUG");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "mkdir " + dir_.file("plain") + "/sub: Not a directory");
  INFO("still here");
  EXPECT_NE(Contents().find("[INFO]still here\n"), std::string::npos);
  EXPECT_EQ(GetLogger().path().rfind(dir_.path(), 0), 0u);
}

TEST_F(AgentLogTest, ReplacingTheLogLosesNoLine) {
  Init("DEBUG");
  // 4 threads × 3000 lines make 12000 lines, which must all appear across the three directories.
  constexpr int kThreads = 4, kLines = 3000;
  // Releases all writers together, so both replacements happen while lines are being written.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kLines; ++i) INFOF("[test] t%d line %d", t, i);
    });
  }
  go = true;
  test::TempDir second, third;
  EXPECT_TRUE(InitLogger(second.path(), "agent_", ".log", 1, "DEBUG").ok());
  EXPECT_TRUE(InitLogger(third.path(), "agent_", ".log", 1, "DEBUG").ok());
  for (auto& th : threads) th.join();
  FlushLogger();
  size_t total = 0;
  for (const std::string& d : {dir_.path(), second.path(), third.path()}) {
    // Lines are counted in every file of each directory; a line lost or written twice during a
    // switch changes the total.
    for (const auto& e : std::filesystem::directory_iterator(d)) {
      total += CountLines(Slurp(e.path().string()));
    }
  }
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kLines));
  EXPECT_TRUE(
      InitLogger(dir_.path(), "agent_", ".log", 1, "DEBUG").ok());  // leave a live log behind
}

}  // namespace
}  // namespace core
