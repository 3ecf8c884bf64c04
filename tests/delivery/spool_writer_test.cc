/*
 * Exercises SpoolWriter and the spool helpers around it. startToStore picks or creates a spool
 * file named by its start second and appends records through StoreThroughBuff. getFileNameArr
 * lists files ready to be sent again, and FileStateMap marks files being written. The fixture
 * supplies a fake clock, a temporary spool directory, a second gray directory and a log capture;
 * each test reads results back through Entries, Lines and DecodeSpoolRecord. The writer keeps its
 * chosen file and timestamp between calls on the same writer_, so the order of startToStore calls
 * and clock advances in a test decides which file gets the data.
 */
#include "delivery/spool_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "core/log.h"
#include "delivery/delivery_fixture.h"
#include "delivery/file_state.h"
#include "delivery/resender.h"
#include "delivery/spool_record.h"

namespace delivery {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SpoolWriterTest : public DeliveryFixture {
 protected:
  // Spool names are the plain decimal start second, so a name built here matches what the writer
  // creates and what ParseSpoolName accepts.
  std::string Name(int64_t seconds) { return std::to_string(seconds); }

  void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Creates or truncates the file; an empty text still leaves a zero-length file that the writer
    // can find.
    std::ofstream(path) << text;
  }

  // Fails the test on any line that does not decode, including the empty line written for a
  // non-finite value, so tests with such lines use Lines instead.
  std::vector<metrics::MetricValue> Decoded(const std::string& path) {
    std::vector<metrics::MetricValue> out;
    for (const std::string& line : Lines(path)) {
      metrics::MetricValue v;
      EXPECT_TRUE(DecodeSpoolRecord(line, &v).ok()) << line;
      out.push_back(v);
    }
    return out;
  }

  // One writer per test; its remembered file name and storeTimeStamp persist across startToStore
  // calls.
  SpoolWriter writer_;
};

TEST_F(SpoolWriterTest, FilesAreNamedByTheirStartSecondAndSplitAfterSplittime) {
  // The first batch creates a file named kStart and records kStart as the store timestamp.
  writer_.startToStore(spool_, Values(0, 2));
  EXPECT_THAT(Entries(spool_), ElementsAre(Name(kStart)));
  EXPECT_EQ(writer_.storeTimeStamp(), kStart);
  clock_->Advance(60s);  // at most splittime old: same file
  writer_.startToStore(spool_, Values(2, 4));
  EXPECT_THAT(Entries(spool_), ElementsAre(Name(kStart)));
  clock_->Advance(1s);  // now older than splittime: a new file
  writer_.startToStore(spool_, Values(4, 5));
  // The new file takes the current second, kStart + 61, while the first file keeps both earlier
  // batches, Values(0, 4).
  EXPECT_THAT(Entries(spool_), ElementsAre(Name(kStart), Name(kStart + 61)));
  EXPECT_EQ(Decoded(spool_ + "/" + Name(kStart)), Values(0, 4));
  EXPECT_EQ(Decoded(spool_ + "/" + Name(kStart + 61)), Values(4, 5));
}

TEST_F(SpoolWriterTest, ARestartContinuesTheNewestYoungFile) {
  // Of the two existing files, the one 10 seconds old is the newest and within splittime, so it is
  // reused; the one 500 seconds old is left alone.
  WriteFile(spool_ + "/" + Name(kStart - 500), "");
  WriteFile(spool_ + "/" + Name(kStart - 10), "");
  writer_.startToStore(spool_, Values(0, 2));
  EXPECT_THAT(Entries(spool_), ElementsAre(Name(kStart - 500), Name(kStart - 10)));
  EXPECT_EQ(Decoded(spool_ + "/" + Name(kStart - 10)), Values(0, 2));
}

TEST_F(SpoolWriterTest, ARestartAfterSplittimeStartsANewFile) {
  // 61 seconds is past the 60-second split, so the old file keeps its single line and a new file
  // named kStart is created.
  WriteFile(spool_ + "/" + Name(kStart - 61), "x\n");
  writer_.startToStore(spool_, Values(0, 1));
  EXPECT_THAT(Entries(spool_), ElementsAre(Name(kStart - 61), Name(kStart)));
  EXPECT_THAT(Lines(spool_ + "/" + Name(kStart - 61)), ElementsAre("x"));
}

TEST_F(SpoolWriterTest, ADirectoryWithoutSpoolFilesGetsAFileNamedByTheSecondNeverZero) {
  // A name that does not parse as seconds is logged and skipped but not deleted.
  WriteFile(spool_ + "/notes.txt", "keep me");
  writer_.startToStore(spool_, Values(0, 1));
  EXPECT_THAT(Entries(spool_), ElementsAre(Name(kStart), "notes.txt"));
  // No spool name was found, so the fresh file is named by the current second and not by zero or
  // any parsed value.
  EXPECT_EQ(Decoded(spool_ + "/" + Name(kStart)), Values(0, 1));
  EXPECT_EQ(log_.Count("[ERROR][cache][getDataFileName] Invalid file Name: notes.txt, err: "
                       "parsing \"notes.txt\": invalid syntax\n"),
            1u);
}

TEST_F(SpoolWriterTest, AnEmptyDirectorySettingTurnsSpoolingOff) {
  const auto before = Entries(".");
  // With no directory the batch is dropped and counted in one error line; nothing is written under
  // the working directory.
  writer_.startToStore("", Values(0, 3));
  EXPECT_EQ(Entries("."), before);
  EXPECT_EQ(log_.Count("[ERROR][cache][startToStore] spool directory is not configured, 3 values "
                       "dropped\n"),
            1u);
  // storeTimeStamp stays 0 because no file was chosen.
  EXPECT_EQ(writer_.storeTimeStamp(), 0);
}

TEST_F(SpoolWriterTest, NoValuesWriteNothingAndLoseNothing) {
  // An empty batch returns before any directory work, for both a real and an empty path: the spool
  // directory is not even created and no drop is logged.
  for (const std::string& dir : {spool_, std::string()}) {
    writer_.startToStore(dir, {});
  }
  EXPECT_FALSE(core::IsExist(spool_));
  EXPECT_EQ(writer_.storeTimeStamp(), 0);
  EXPECT_EQ(log_.Count("[ERROR]"), 0u);
}

TEST_F(SpoolWriterTest, TheSecondDirectoryUsesTheCurrentNameAndIsCreated) {
  writer_.startToStore(spool_, Values(0, 1));
  clock_->Advance(5s);
  // The gray directory does not exist yet; it is created and gets a file with the name the writer
  // already holds, kStart, even though 5 seconds have passed.
  writer_.startToStore(spool_gray_, Values(1, 2));
  EXPECT_THAT(Entries(spool_gray_), ElementsAre(Name(kStart)));
  EXPECT_EQ(Decoded(spool_gray_ + "/" + Name(kStart)), Values(1, 2));
}

TEST_F(SpoolWriterTest, AnUncreatableDirectoryLosesTheBatchWithErrors) {
  WriteFile(tmp_.file("file"), "");
  // A regular file stands where a parent directory should be, so creating the directory fails and
  // the batch is lost with two errors, one from getDataFileName and one from startToStore.
  writer_.startToStore(tmp_.file("file/spool"), Values(0, 1));
  EXPECT_EQ(log_.Count("[ERROR][cache][getDataFileName] Create directory: " +
                       tmp_.file("file/spool") + ", err: "),
            1u);
  EXPECT_EQ(log_.Count("[ERROR][cache][startToStore] no spool file in"), 1u);
}

TEST_F(SpoolWriterTest, LargeBatchesAndLongLinesAreWrittenWhole) {
  std::vector<metrics::MetricValue> values = Values(0, 500);
  // A 10 KiB tag inside a 500-value batch checks that buffered writing neither splits nor drops a
  // long record.
  values[250].Tags = std::string(10240, 't');
  writer_.startToStore(spool_, values);
  EXPECT_EQ(Decoded(spool_ + "/" + Name(kStart)), values);
}

TEST_F(SpoolWriterTest, ANonFiniteValueIsAnEmptyLine) {
  std::vector<metrics::MetricValue> values = Values(0, 3);
  values[1].Value = std::nan("");
  writer_.startToStore(spool_, values);
  std::vector<std::string> lines = Lines(spool_ + "/" + Name(kStart));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "");
}

TEST_F(SpoolWriterTest, CreateFileKeepsAnExistingFile) {
  WriteFile(spool_ + "/1", "undelivered\n");
  // CreateFile opens without truncating, so pending data stays; a missing parent directory makes
  // it fail.
  ASSERT_TRUE(CreateFile(spool_ + "/1").ok());
  EXPECT_THAT(Lines(spool_ + "/1"), ElementsAre("undelivered"));
  EXPECT_FALSE(CreateFile(tmp_.file("missing/1")).ok());
}

TEST_F(SpoolWriterTest, AFailedWriteLeavesNoCutLine) {
  // The file size limit makes write() fail part-way, as a full disk does. The limit
  // holds for every file of the process, the agent log included, so the spool file
  // begins with a hole (no data) a MiB longer than the log: the log keeps room for
  // the error lines written while the limit holds.
  std::error_code ec;
  const uintmax_t log_size = std::filesystem::file_size(core::GetLogger().path(), ec);
  // If the log size cannot be read the hole is just 1 MiB; otherwise a 3 MiB log gives a 4 MiB
  // hole.
  const off_t hole = static_cast<off_t>((ec ? 0 : log_size) + (1 << 20));
  const std::string path = spool_ + "/" + Name(kStart);
  std::string head;
  // head holds ten whole records placed after the hole, below the limit, as data written before
  // the failure.
  for (const auto& v : Values(0, 10)) AppendSpoolRecord(head, v);
  WriteFile(path, "");
  // truncate grows the empty file to the hole size without writing any data.
  ASSERT_EQ(::truncate(path.c_str(), hole), 0);
  std::ofstream(path, std::ios::app) << head;
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  // With SIGXFSZ ignored, a write past RLIMIT_FSIZE returns an error instead of killing the
  // process.
  sigaction(SIGXFSZ, &ignore, &old);
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit limit = saved;
  // The limit leaves about 5000 bytes after head, so some of the 190 new records fit and the rest
  // fail part-way.
  limit.rlim_cur = hole + head.size() + 5000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  StoreThroughBuff(path, Values(10, 200));
  // Limit and signal handler are restored before any assertion, so a failing ASSERT cannot leave
  // the process limited.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  auto text = core::ToString(path);
  ASSERT_TRUE(text.ok());
  ASSERT_GT(text->size(), static_cast<size_t>(hole) + head.size());
  // Records start at the hole offset; the zero bytes before it are skipped.
  const std::string records = text->substr(hole);
  // The file ends in a line feed: the record cut by the failed write was not left behind.
  EXPECT_EQ(records.back(), '\n');
  std::vector<metrics::MetricValue> stored;
  core::ForEachLine(records, [&](std::string_view line) {
    metrics::MetricValue v;
    EXPECT_TRUE(DecodeSpoolRecord(line, &v).ok()) << line;
    stored.push_back(v);
    return true;
  });
  ASSERT_GT(stored.size(), 10u);
  ASSERT_LT(stored.size(), 200u);
  // The stored records are an unbroken prefix of Values(0, 200): the ten from head, then new ones
  // in order.
  EXPECT_EQ(stored, Values(0, static_cast<int>(stored.size())));
  // Every value that did not reach the file is named, those lost in the buffer too,
  // and no stored one.
  EXPECT_EQ(
      log_.Count("[ERROR][cache][storeThroughBuff] Write data: Metric: \"sys.host.cpu.usage\""),
      200u - stored.size());
  // The first value not stored is logged exactly once and the last stored one not at all, so the
  // log starts exactly where the file ends.
  EXPECT_EQ(log_.Count("Tags: \"cpu=cpu" + std::to_string(stored.size()) + "\""), 1u);
  EXPECT_EQ(log_.Count("Tags: \"cpu=cpu" + std::to_string(stored.size() - 1) + "\""), 0u);
  // GetFileState reports no state for the file after the failed write.
  EXPECT_FALSE(GetFileState(Name(kStart)));
}

// A file the process was killed while writing ends in a cut record (or in NUL
// bytes, after a crash of the machine): the next batch is appended behind its last
// whole line, so every record after it still decodes.
TEST_F(SpoolWriterTest, ACutLastLineIsCutOffBeforeTheNextBatch) {
  std::string whole;
  for (const auto& v : Values(0, 2)) AppendSpoolRecord(whole, v);
  std::string cut;
  AppendSpoolRecord(cut, Values(2, 3)[0]);
  // cut is the first half of one more record, as an interrupted write leaves it.
  cut.resize(cut.size() / 2);
  struct Case {
    const char* what;
    std::string text;
    std::vector<metrics::MetricValue> kept;  // records before the appended ones
    bool reported;
  };
  const std::string long_cut(3 * 4096 + 17, 'x');  // longer than one read-back block
  const Case cases[] = {
      {"whole lines", whole, Values(0, 2), false},
      {"cut record", whole + cut, Values(0, 2), true},
      {"NUL tail", whole + std::string(300, '\0'), Values(0, 2), true},
      {"long cut piece", whole + long_cut, Values(0, 2), true},
      {"only a cut record", cut, {}, true},
      {"empty", "", {}, false},
  };
  // Each case gets its own file, 30 seconds or more before kStart, so cases share no state.
  int64_t name = kStart - 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A per-case log capture lets the cut-line report be counted for this case alone.
    test::LogCapture log;
    const std::string path = spool_ + "/" + Name(name++);
    WriteFile(path, c.text);
    // StoreThroughBuff writes straight to the given path, bypassing the file choice made by
    // startToStore.
    StoreThroughBuff(path, Values(10, 12));
    std::vector<metrics::MetricValue> want = c.kept;
    for (const auto& v : Values(10, 12)) want.push_back(v);
    EXPECT_EQ(Decoded(path), want);
    // Only a file whose tail after the last line feed is non-empty is reported; whole lines and an
    // empty file are not.
    EXPECT_EQ(log.Count("[ERROR][cache][storeThroughBuff] " + path + " ended in a cut line of "),
              c.reported ? 1u : 0u);
  }
}

// A directory (or link) with the newest spool name is not a file to write into.
TEST_F(SpoolWriterTest, AnEntryThatIsNotARegularFileIsNeverChosenForWriting) {
  // A directory at kStart - 5 and a symlink at kStart - 1 are both newer than the regular file at
  // kStart - 20, so only the regular-file check keeps them from being chosen.
  std::filesystem::create_directories(spool_ + "/" + Name(kStart - 5));
  WriteFile(spool_ + "/" + Name(kStart - 20), "");
  ASSERT_EQ(::symlink("/dev/null", (spool_ + "/" + Name(kStart - 1)).c_str()), 0);
  writer_.startToStore(spool_, Values(0, 2));
  // The batch lands in the newest regular file, still within splittime.
  EXPECT_EQ(Decoded(spool_ + "/" + Name(kStart - 20)), Values(0, 2));
  EXPECT_EQ(log_.Count("[ERROR][cache][getDataFileName] Invalid file Name: " + Name(kStart - 5) +
                       ", err: not a regular file\n"),
            1u);
}

TEST_F(SpoolWriterTest, AnUnopenableFileIsReported) {
  // The parent directories do not exist and StoreThroughBuff does not create them; the open error
  // is logged with its system message.
  StoreThroughBuff(tmp_.file("no/such/dir/5"), Values(0, 1));
  EXPECT_EQ(log_.Count("[ERROR][cache][storeThroughBuff] failed to open write file: open " +
                       tmp_.file("no/such/dir/5") + ": No such file or directory\n"),
            1u);
}

TEST_F(SpoolWriterTest, SpoolNamesAreDecimalSeconds) {
  int64_t s = -1;
  EXPECT_TRUE(ParseSpoolName("1700000000", &s).ok());
  EXPECT_EQ(s, 1700000000);
  // Only plain digits are accepted: no sign, base prefix, fraction, suffix or leading space, and
  // an empty name fails.
  for (const char* bad : {"", "0x10", "-5", "+5", "12a", "1.5", " 1"}) {
    EXPECT_FALSE(ParseSpoolName(bad, &s).ok()) << bad;
  }
  // A number beyond int64 gets a range error, worded apart from a syntax error.
  EXPECT_EQ(ParseSpoolName("99999999999999999999", &s).message(),
            "parsing \"99999999999999999999\": value out of range");
}

TEST_F(SpoolWriterTest, FileStateExpiresAnHourAfterItWasSet) {
  FileStateMap map;
  map.Set("100", FileOperate::Lock);
  EXPECT_TRUE(map.IsWriting("100"));
  EXPECT_FALSE(map.IsWriting("101"));
  clock_->Advance(3000s);
  map.Set("100", FileOperate::Lock);  // setting again restarts the hour
  clock_->Advance(3000s);
  // 6000 seconds after the first Lock but only 3000 after the second, so the file still counts as
  // being written.
  EXPECT_TRUE(map.IsWriting("100"));
  map.Set("100", FileOperate::UnLock);
  EXPECT_FALSE(map.IsWriting("100"));
  map.Set("100", FileOperate::Lock);
  clock_->Advance(3600s);
  // Exactly 3600 seconds after Set already counts as expired, and the expired entry is removed,
  // leaving size 0.
  EXPECT_FALSE(map.IsWriting("100"));
  EXPECT_EQ(map.Size(), 0u);
}

TEST_F(SpoolWriterTest, EligibleFilesAreOldEnoughNotWrittenAndSorted) {
  // Ages: 30 is too young, 61 and 500 qualify, 200 will be locked, and 90000 is past retention and
  // gets deleted.
  for (int64_t age : {30, 61, 500, 200, 90000}) WriteFile(spool_ + "/" + Name(kStart - age), "");
  WriteFile(spool_ + "/junk", "");
  ModifyFileState(Name(kStart - 200), FileOperate::Lock);
  // The lock only needs to hold during the listing, so it is released right after.
  std::vector<int64_t> got = getFileNameArr(kStart, spool_);
  ModifyFileState(Name(kStart - 200), FileOperate::UnLock);
  // Eligible names come back as numbers, oldest first.
  EXPECT_THAT(got, ElementsAre(kStart - 500, kStart - 61));
  EXPECT_FALSE(core::IsExist(spool_ + "/" + Name(kStart - 90000)));  // past retention
  EXPECT_TRUE(core::IsExist(spool_ + "/junk"));
  EXPECT_EQ(log_.Count("[ERROR][cache][getFileNameArr] Invalid file Name: junk, err: "), 1u);
  // A missing directory yields an empty list, not an error.
  EXPECT_TRUE(getFileNameArr(kStart, tmp_.file("absent")).empty());
}

}  // namespace
}  // namespace delivery
