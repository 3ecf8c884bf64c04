/*
 * Tests the kernel log record helpers. CountFileLines and FindFileLine scan a file line by line,
 * allowing up to kScanLineLimit bytes per line. WriteKernelRecord and ReadKernelRecord keep a
 * single record string in the file at KernelRecordPath. Each scan case rewrites one temp file,
 * then checks both functions and the error lines captured from the log during that case.
 */
#include "collect/kernel_log_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace collect {
namespace {

// The temporary ofstream opens with trunc, so each case fully replaces the last case's text. It is
// closed at the end of the statement, before any scan reads the file.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

TEST(KernelLogRecordTest, ScansCountAndSearchUpToTheLineLimit) {
  test::TempDir dir;
  const std::string path = dir.file("messages");
  // A line of exactly kScanLineLimit bytes still scans normally; the last case adds one byte to
  // make the scan stop.
  const std::string longest(kScanLineLimit, 'x');
  struct Case {
    std::string text;
    std::string wanted;
    int64_t lines;
    int64_t found;
    bool scan_error;
  };
  const std::vector<Case> cases = {
      {"", "a", 0, 0, false},
      {"a\nb\nc", "c", 3, 3, false},  // a last line without line feed counts
      {"a\n\nb\n", "", 3, 2, false},   // an empty record matches the first empty line
      {"a\nb\n", "\nb\n", 2, 2, false},  // line feeds around the record are ignored
      {"a\nb\n", "B", 2, 0, false},
      {longest + "\nz\n", "z", 2, 2, false},
      {"a\n" + longest + "y\nz\n", "z", 1, 0, true},  // a longer line ends the scan
  };
  for (const Case& c : cases) {
    Write(path, c.text);
    test::LogCapture log;
    EXPECT_EQ(CountFileLines(path), c.lines) << c.wanted;
    EXPECT_EQ(FindFileLine(path, c.wanted), c.found) << c.wanted;
    // Each of the two functions logs this line when it meets a too-long line, so a failing case
    // shows it twice.
    EXPECT_EQ(log.Count("[ERROR][sys][klog][filescaneof] scanner err: line longer than 65536 "
                        "bytes in " + path + "\n"),
              c.scan_error ? 2u : 0u);
  }
  // A missing file makes both functions return 0, and each logs the open error once.
  test::LogCapture log;
  EXPECT_EQ(CountFileLines(dir.file("none")), 0);
  EXPECT_EQ(FindFileLine(dir.file("none"), ""), 0);
  EXPECT_EQ(log.Count("[ERROR][sys][klog][filescaneof] scanner err: open " + dir.file("none") +
                      ": No such file or directory\n"),
            2u);
}

TEST(KernelLogRecordTest, RecordHoldsExactlyTheLastLine) {
  test::TempDir dir;
  const std::string path = KernelRecordPath(dir.path());
  ASSERT_TRUE(WriteKernelRecord(path, "a rather long first line").ok());
  ASSERT_TRUE(WriteKernelRecord(path, "short").ok());
  // The shorter second write leaves no tail of the first, so each write replaces the whole file.
  EXPECT_EQ(*core::ToString(path), "short");  // truncated, no line feed added
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // No execute bit is set for owner, group or others.
  EXPECT_EQ(st.st_mode & 0111, 0u);  // not executable

  test::LogCapture log;
  // An empty record file reads back as an empty string but still logs the read-failure line once.
  Write(path, "");
  EXPECT_EQ(*ReadKernelRecord(path), "");
  EXPECT_EQ(log.Count("[ERROR][sys][readOrWriteData] Read record file failed or empty "
                      "file,error: <nil>\n"),
            1u);
}

}  // namespace
}  // namespace collect
