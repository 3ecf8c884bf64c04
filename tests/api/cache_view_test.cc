// JSON forms of the sample histories and the RFC 3339 time text.
#include "api/cache_view.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Sets TZ for one test and restores it.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only a TZ that is set gets saved; when it was unset, saved_ stays empty and TearDown unsets
    // it again rather than leaving the last test's zone behind.
    if (const char* tz = getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset runs after either branch so the C library rereads TZ; without it, later tests would
    // still format times in the zone of the last case.
    tzset();
  }
  // Each case switches zone inside one loop, so setting TZ and rereading it go together here.
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  std::optional<std::string> saved_;
};

core::SystemTime At(int64_t secs, int64_t nanos) {
  return core::SystemTime(std::chrono::duration_cast<core::SystemTime::duration>(seconds(secs) + nanoseconds(nanos)));
}

TEST_F(ZoneTest, Rfc3339NanoTrimsTheFractionAndNamesTheZone) {
  // Trailing zeros of the fraction are cut: 123456000 ns gives .123456, 500 ns keeps all nine
  // digits as .0000005, and 0 ns drops the dot. POSIX TZ signs point west: CST-8 is eight hours
  // east, so 03:04 UTC reads 11:04 with +08:00; XST+3:30 is 3:30 west, so it reads 23:34 of the
  // day before with -03:30.
  struct Case {
    const char* tz;
    int64_t secs, nanos;
    const char* want;
  } cases[] = {
      {"UTC", 1704164645, 123456000, "2024-01-02T03:04:05.123456Z"},
      {"UTC", 1704164645, 0, "2024-01-02T03:04:05Z"},
      {"UTC", 1704164645, 500, "2024-01-02T03:04:05.0000005Z"},
      {"CST-8", 1704164645, 100000000, "2024-01-02T11:04:05.1+08:00"},
      {"XST+3:30", 1704164645, 999999999, "2024-01-01T23:34:05.999999999-03:30"},
  };
  for (const Case& k : cases) {
    Zone(k.tz);
    EXPECT_EQ(api::Rfc3339Nano(At(k.secs, k.nanos)), k.want) << k.tz;
  }
}

// Each counter is base plus its own offset from 1 to 11, so a field written under the wrong key
// shows up in the expected JSON; the .25 s in TS checks the trimmed fraction.
host::DiskStats Disk(const char* name, uint64_t base, int64_t secs) {
  host::DiskStats d;
  d.Major = 8;
  d.Minor = 0;
  d.Device = name;
  d.ReadRequests = base + 1;
  d.ReadMerged = base + 2;
  d.ReadSectors = base + 3;
  d.MsecRead = base + 4;
  d.WriteRequests = base + 5;
  d.WriteMerged = base + 6;
  d.WriteSectors = base + 7;
  d.MsecWrite = base + 8;
  d.IosInProgress = base + 9;
  d.MsecTotal = base + 10;
  d.MsecWeightedTotal = base + 11;
  d.TS = At(secs, 250000000);
  return d;
}

TEST_F(ZoneTest, DiskHistoryNewestFirstAndNullBeforeTheSecondReading) {
  Zone("UTC");
  collect::DiskTable table;
  // sdb goes in first, yet sda leads the expected output, so devices come out ordered by name; sdb
  // has no older reading.
  table.emplace("sdb", collect::DiskPair{Disk("sdb", 100, 1704164646), std::nullopt});
  table.emplace("sda", collect::DiskPair{Disk("sda", 10, 1704164646), Disk("sda", 0, 1704164645)});
  const std::string sda1 =
      R"({"Major":8,"Minor":0,"Device":"sda","ReadRequests":11,"ReadMerged":12,"ReadSectors":13,)"
      R"("MsecRead":14,"WriteRequests":15,"WriteMerged":16,"WriteSectors":17,"MsecWrite":18,)"
      R"("IosInProgress":19,"MsecTotal":20,"MsecWeightedTotal":21,"TS":"2024-01-02T03:04:06.25Z"})";
  const std::string sda0 =
      R"({"Major":8,"Minor":0,"Device":"sda","ReadRequests":1,"ReadMerged":2,"ReadSectors":3,)"
      R"("MsecRead":4,"WriteRequests":5,"WriteMerged":6,"WriteSectors":7,"MsecWrite":8,)"
      R"("IosInProgress":9,"MsecTotal":10,"MsecWeightedTotal":11,"TS":"2024-01-02T03:04:05.25Z"})";
  const std::string json = api::DiskCacheJson(table);
  // Each device is an array, newest first: the pair's first reading (at 06.25) comes before the
  // second (at 05.25). Only the start of sdb's entry is checked here.
  EXPECT_TRUE(json.starts_with(R"({"sda":[)" + sda1 + "," + sda0 + R"(],"sdb":[{"Major":8,)"))
      << json;
  // A missing second reading is written as null; an empty table gives an empty object.
  EXPECT_TRUE(json.ends_with(R"("TS":"2024-01-02T03:04:06.25Z"},null]})")) << json;
  EXPECT_EQ(api::DiskCacheJson({}), "{}");
}

TEST(CacheViewTest, ProcHistoryWithCpusByLabelAndNullForMissing) {
  host::ProcStat p;
  // cpu1 is stored before cpu, but the expected JSON lists cpu first, so labels come out in sorted
  // order.
  p.Cpus["cpu1"] = host::CpuUsage{1, 2, 3, 4, 5, 6, 7, 8, 9, 45};
  p.Cpus["cpu"] = host::CpuUsage{10, 0, 0, 0, 0, 0, 0, 0, 0, 10};
  p.Ctxt = 100;
  p.Processes = 7;
  p.ProcsRunning = 2;
  p.ProcsBlocked = 1;
  const std::string rec =
      R"({"Cpus":{"cpu":{"User":10,"Nice":0,"System":0,"Idle":0,"Iowait":0,"Irq":0,"SoftIrq":0,)"
      R"("Steal":0,"Guest":0,"Total":10},"cpu1":{"User":1,"Nice":2,"System":3,"Idle":4,"Iowait":5,)"
      R"("Irq":6,"SoftIrq":7,"Steal":8,"Guest":9,"Total":45}},"Ctxt":100,"Processes":7,)"
      R"("ProcsRunning":2,"ProcsBlocked":1})";
  // Each absent slot of the two-slot history becomes null, even when both slots are absent.
  EXPECT_EQ(api::ProcCacheJson({p, std::nullopt}), "[" + rec + ",null]");
  EXPECT_EQ(api::ProcCacheJson({std::nullopt, std::nullopt}), "[null,null]");
}

}  // namespace
