/*
 * Tests Resender, which scans a spool directory, reads the files (named by the Unix second they
 * started) through the transfer sender, and deletes each one once it is delivered. The Spool
 * helper writes records with AppendSpoolRecord into a file named NowUnix() minus age, so a test
 * sets a file's age on the fixture clock. The cases cover slicing a file into sends of a thousand
 * values, newest-eligible-first ordering, young and expired files, strays and non-regular entries,
 * long and unreadable lines, gray directories, retry counting in the free sendData, and the timed
 * loop.
 */
#include "delivery/resender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "delivery/delivery_fixture.h"
#include "delivery/spool_counters.h"
#include "delivery/spool_record.h"
#include "delivery/transfer_counters.h"

namespace delivery {
namespace {

using ::testing::ElementsAre;

class ResenderTest : public DeliveryFixture {
 protected:
  // Writes `values` as a spool file of `dir` started `age` seconds ago.
  std::string Spool(const std::string& dir, int64_t age,
                    const std::vector<metrics::MetricValue>& values) {
    std::filesystem::create_directories(dir);
    // The file name is the second the file started, so age is measured against the test clock.
    const std::string path = dir + "/" + std::to_string(core::NowUnix() - age);
    std::string text;
    for (const auto& v : values) AppendSpoolRecord(text, v);
    // The file is opened in append mode, so two calls that land on the same second extend one
    // file.
    std::ofstream(path, std::ios::app) << text;
    return path;
  }

  std::vector<size_t> CallSizes() {
    std::vector<size_t> out;
    for (const auto& c : sender_.Calls()) out.push_back(c.values.size());
    return out;
  }

  SpoolWriter writer_;
};

TEST_F(ResenderTest, AFileGoesOutInSlicesOfAThousandAndIsDeletedAfterTheLast) {
  const int64_t name = core::NowUnix() - 100;
  const std::string path = Spool(spool_, 100, Values(0, 2500));
  std::vector<bool> existed;
  sender_.SetScript([&](const FakeSender::Call&) {
    // Records, at each send, whether the file still exists. The file must outlive every slice.
    existed.push_back(core::IsExist(path));
    return absl::OkStatus();
  });
  Resender resender(spool_, writer_);
  resender.RunPass();
  // 2500 values go out as two slices of 1000 and a final 500.
  EXPECT_THAT(CallSizes(), ElementsAre(1000, 1000, 500));
  EXPECT_THAT(existed, ElementsAre(true, true, true));
  EXPECT_EQ(sender_.Delivered(), Values(0, 2500));
  EXPECT_FALSE(core::IsExist(path));
  // LatestFileName keeps the name, as a number, of the last file delivered.
  EXPECT_EQ(resender.LatestFileName(), name);
}

TEST_F(ResenderTest, NewestEligibleFileFirstAndYoungFilesWait) {
  Spool(spool_, 500, Values(0, 2));
  Spool(spool_, 100, Values(2, 4));
  // A file 30 s old is too young to resend and stays for a later pass.
  const std::string young = Spool(spool_, 30, Values(4, 6));
  Resender resender(spool_, writer_);
  resender.RunPass();
  auto calls = sender_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The newer eligible file, 100 s old, goes before the one 500 s old.
  EXPECT_EQ(calls[0].values, Values(2, 4));
  EXPECT_EQ(calls[1].values, Values(0, 2));
  EXPECT_THAT(Entries(spool_), ElementsAre(std::filesystem::path(young).filename().string()));
}

TEST_F(ResenderTest, AFilePastRetentionIsDeletedUnsent) {
  sender_.FailMain(true);
  // The file is older than the retention, so it is removed without any send. Failing sends would
  // not change that.
  const std::string old = Spool(spool_, 86401, Values(0, 2));
  Resender resender(spool_, writer_);
  resender.RunPass();
  EXPECT_FALSE(core::IsExist(old));
  EXPECT_EQ(sender_.CallCount(), 0u);
}

TEST_F(ResenderTest, AStrayFileIsLeftAloneAndReportedOnEveryPass) {
  std::filesystem::create_directories(spool_);
  // A name that does not parse as a number is a stray.
  std::ofstream(spool_ + "/README") << "not a spool file\n";
  Resender resender(spool_, writer_);
  resender.RunPass();
  resender.RunPass();
  EXPECT_TRUE(core::IsExist(spool_ + "/README"));
  // The stray is never removed, so each of the two passes logs it again.
  EXPECT_EQ(log_.Count("[ERROR][cache][getFileNameArr] Invalid file Name: README, err: parsing "
                       "\"README\": invalid syntax\n"),
            2u);
  EXPECT_EQ(sender_.CallCount(), 0u);
}

TEST_F(ResenderTest, ALongLineIsDeliveredWhole) {
  std::vector<metrics::MetricValue> values = Values(0, 3);
  // One record grows to a 10 KiB line and must still be delivered whole.
  values[1].Tags = std::string(10 * 1024, 'x');
  const std::string path = Spool(spool_, 100, values);
  Resender resender(spool_, writer_);
  EXPECT_TRUE(resender.ReadThroughBuff(path));
  EXPECT_EQ(sender_.Delivered(), values);
}

TEST_F(ResenderTest, LinesLongerThanTheReadBlockAreReadWhole) {
  // Many lines, some spanning several read blocks of the reader.
  std::vector<metrics::MetricValue> values = Values(0, 3000);
  // Every 97th value gets a tag of 3000 + i*500 characters, so i = 2910 carries 1,458,000 copies
  // of one letter. These lines span many read blocks.
  for (int i = 0; i < 3000; i += 97) values[i].Tags = std::string(3000 + i * 500, 'a' + i % 26);
  const std::string path = Spool(spool_, 100, values);
  Resender resender(spool_, writer_);
  EXPECT_TRUE(resender.ReadThroughBuff(path));
  EXPECT_EQ(sender_.Delivered(), values);
}

TEST_F(ResenderTest, AnEmptyLineFromANonFiniteValueIsCountedAndSkipped) {
  std::vector<metrics::MetricValue> values = Values(0, 3);
  // A non-finite value is written as an empty line, which the resender cannot decode.
  values[1].Value = INFINITY;
  writer_.startToStore(spool_, values);
  // The clock moves forward so the freshly written file becomes old enough to resend.
  clock_->Advance(61s);
  const int64_t failed = UnmarshalFailedNum.load();
  Resender resender(spool_, writer_);
  resender.RunPass();
  // Values 0 and 2 are delivered, and the empty line between them is skipped.
  EXPECT_THAT(sender_.Delivered(), ElementsAre(Value(0), Value(2)));
  EXPECT_EQ(UnmarshalFailedNum.load() - failed, 1);
  EXPECT_EQ(log_.Count("[ERROR][receiver][ReadThroughBuff] unmarshal failed, content: , err="), 1u);
  // The file is still deleted after its last slice, with the bad line counted as failed rather
  // than kept.
  EXPECT_TRUE(Entries(spool_).empty());
}

TEST_F(ResenderTest, APathHoldingGrayIsResentThroughTheGrayService) {
  // A directory whose name holds "gray" resends through the gray service.
  const std::string gray_dir = tmp_.file("spool_gray_extra");
  Spool(gray_dir, 100, Values(0, 2));
  Spool(spool_, 100, Values(2, 4));
  Resender gray(gray_dir, writer_);
  gray.RunPass();
  Resender main(spool_, writer_);
  main.RunPass();
  auto calls = sender_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].gray);
  EXPECT_EQ(calls[0].values, Values(0, 2));
  EXPECT_FALSE(calls[1].gray);
  // The main directory's file goes out as a first attempt on the main path.
  EXPECT_EQ(calls[1].retry, 0);
}

TEST_F(ResenderTest, SendDataRetriesThriceAndCounts) {
  sender_.FailMain(true);
  sender_.FailGray(true);
  const int64_t retries = TransferRetryNum.load(), gray_retries = TransferGrayRetryNum.load();
  // The second argument selects the path: an empty string means main and "gray" means gray. Each
  // path makes three attempts, so six calls are made and each retry counter adds 2.
  EXPECT_FALSE(sendData(Values(0, 1), ""));
  EXPECT_FALSE(sendData(Values(0, 1), "gray"));
  EXPECT_EQ(TransferRetryNum.load() - retries, 2);
  EXPECT_EQ(TransferGrayRetryNum.load() - gray_retries, 2);
  auto calls = sender_.Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[2].retry, 2);
  EXPECT_TRUE(calls[3].gray);
  // The log line carries the retry index and, in parentheses, the path argument.
  EXPECT_EQ(log_.Count("[ERROR][cache][sendData] Filled point sender to transfer failed, retry 1 "
                       "()\n"),
            1u);
  EXPECT_EQ(log_.Count("[ERROR][cache][sendData] Filled point sender to transfer failed, retry 2 "
                       "(gray)\n"),
            1u);
}

TEST_F(ResenderTest, AStuckFileGivesWayToANewerOne) {
  const std::string old_file = Spool(spool_, 500, Values(0, 2));
  std::string newer;
  sender_.SetScript([&](const FakeSender::Call&) {
    // The transfer service stays down; meanwhile the batcher spools a newer file
    // that is already old enough.
    if (newer.empty()) newer = Spool(spool_, 400, Values(2, 4));
    return absl::UnavailableError("down");
  });
  Resender resender(spool_, writer_);
  resender.RunPass();  // ends: the old file is not delivered
  EXPECT_TRUE(core::IsExist(old_file));
  ASSERT_FALSE(newer.empty());
  // One sendData of three failed attempts is made. Persistent sending then sees the newer file and
  // ends the pass, leaving the old file in place.
  EXPECT_EQ(sender_.CallCount(), 3u);  // one sendData, then persistentSend gave way

  // A null script makes every call succeed again.
  sender_.SetScript(nullptr);
  resender.RunPass();
  // The second pass delivers the newer file first and then the older one.
  EXPECT_THAT(sender_.Delivered(), ::testing::ElementsAreArray([] {
                auto v = Values(2, 4);
                auto w = Values(0, 2);
                v.insert(v.end(), w.begin(), w.end());
                return v;
              }()));
  EXPECT_TRUE(Entries(spool_).empty());
}

TEST_F(ResenderTest, PersistentSendGivesUpOnAFileThatExpired) {
  // A retention of 300 s against a file 250 s old means the file expires while failing sends keep
  // retrying it.
  config_->resend.retentiontime = 300;
  Publish();
  const std::string path = Spool(spool_, 250, Values(0, 2));
  sender_.FailMain(true);
  Resender resender(spool_, writer_);
  resender.RunPass();  // ends: the file expires while it is being pressed
  EXPECT_FALSE(core::IsExist(path));
  // At least one full sendData of three attempts is made before the file expires and is deleted
  // undelivered.
  EXPECT_GE(sender_.CallCount(), 3u);
  EXPECT_TRUE(sender_.Delivered().empty());
}

TEST_F(ResenderTest, ValuesAppendedDuringTheLastSliceAreDeliveredBeforeDeleting) {
  const std::string path = Spool(spool_, 100, Values(0, 3));
  bool appended = false;
  sender_.SetScript([&](const FakeSender::Call&) {
    if (!appended) {
      appended = true;
      // Values 3 and 4 are appended to the same file during the first send. The reader picks them
      // up and sends them before deleting the file.
      StoreThroughBuff(path, Values(3, 5));
    }
    return absl::OkStatus();
  });
  Resender resender(spool_, writer_);
  EXPECT_TRUE(resender.ReadThroughBuff(path));
  EXPECT_EQ(sender_.Delivered(), Values(0, 5));
  EXPECT_FALSE(core::IsExist(path));
}

TEST_F(ResenderTest, ARepeatingReadErrorEndsThePass) {
  std::filesystem::create_directories(spool_);
  // Reading the process's own memory at offset 0 fails with EIO every time.
  const std::string path = spool_ + "/" + std::to_string(kStart - 100);
  // The link carries a valid spool name. ReadThroughBuff is called on it directly, skipping the
  // directory scan's type check.
  ASSERT_EQ(::symlink("/proc/self/mem", path.c_str()), 0);
  Resender resender(spool_, writer_);
  EXPECT_FALSE(resender.ReadThroughBuff(path));
  // Each failed read is logged, and after kMaxReadErrorsInRow failures in a row the read gives up
  // and returns false.
  EXPECT_EQ(log_.Count("[ERROR][cache][ReadThroughBuff]  read file err: "),
            static_cast<size_t>(kMaxReadErrorsInRow));
  EXPECT_EQ(sender_.CallCount(), 0u);
}

// Entries with spool names that are not regular files are strays: left alone and
// reported on every pass, while the older files behind them still go out. Reading
// through them could fail (a directory), never end (a FIFO, a link to /dev/zero) or
// send a file that is no spool file at all.
TEST_F(ResenderTest, EntriesThatAreNotRegularFilesAreSkippedAndOlderFilesStillGo) {
  struct Case {
    const char* what;
    std::function<int(const std::string&)> make;
  };
  // A real spool-format file outside the spool directory. It is reached only through a link, and
  // it must survive every case.
  const std::string target = tmp_.file("elsewhere");
  {
    std::string text;
    for (const auto& v : Values(100, 103)) AppendSpoolRecord(text, v);
    std::ofstream(target) << text;
  }
  const Case cases[] = {
      {"dangling link", [&](const std::string& p) { return ::symlink(tmp_.file("nowhere").c_str(), p.c_str()); }},
      {"link to a file", [&](const std::string& p) { return ::symlink(target.c_str(), p.c_str()); }},
      {"link to /dev/zero", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()); }},
      {"directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0777); }},
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory and log capture, so strays and counts do not carry over
    // between cases.
    const std::string dir = tmp_.file("spool" + std::to_string(n++));
    const size_t before = sender_.Delivered().size();
    test::LogCapture log;
    // An ordinary file 500 s old that must still be delivered past the stray.
    const std::string older = Spool(dir, 500, Values(0, 2));
    const std::string name = std::to_string(kStart - 100);
    const std::string path = dir + "/" + name;
    ASSERT_EQ(c.make(path), 0);
    Resender resender(dir, writer_);
    resender.RunPass();
    const std::vector<metrics::MetricValue> delivered = sender_.Delivered();
    // Only the regular file's values are delivered. Nothing is read through the stray entry.
    EXPECT_EQ(std::vector<metrics::MetricValue>(delivered.begin() + before, delivered.end()),
              Values(0, 2));
    EXPECT_FALSE(core::IsExist(older));
    // symlink_status does not follow links, so even a dangling link counts as still present.
    EXPECT_NE(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::not_found);
    // The stray is reported once for the one pass of each case.
    EXPECT_EQ(log.Count("[ERROR][cache][getFileNameArr] Invalid file Name: " + name +
                         ", err: not a regular file\n"),
              1u);
  }
  EXPECT_TRUE(core::IsExist(target));
}

TEST_F(ResenderTest, TheTaskResendsUntilTheProcessStops) {
  const std::string path = Spool(spool_, 100, Values(0, 2));
  Resender resender(spool_, writer_);
  // The loop's first second, then the two pauses after the file was delivered; the
  // fourth sleep reports the process stopping and ends the loop.
  clock_->StopAfterSleeps(3);
  // The loop runs on the test thread until the clock reports the stop.
  RunFillPointLoop(resender);
  EXPECT_FALSE(core::IsExist(path));
  EXPECT_EQ(sender_.Delivered(), Values(0, 2));
  const std::vector<core::Duration> sleeps = clock_->sleeps();
  ASSERT_EQ(sleeps.size(), 4u);
  // The loop's first sleep and the sleep that sees the stop are each one second. The two pauses
  // between them are not checked.
  EXPECT_EQ(sleeps[0], 1s);
  EXPECT_EQ(sleeps[3], 1s);
}

TEST_F(ResenderTest, NoTaskForAnEmptyDirectorySetting) {
  // An empty directory setting logs an error and starts no resend task.
  FillPointTimmer("");
  EXPECT_EQ(log_.Count("[ERROR][cache][FillPointTimmer] spool directory is not configured"), 1u);
}

}  // namespace
}  // namespace delivery
