/*
 * Tests how BuildStats assembles the stats document, a map from group to key to a StatValue
 * variant, from process-wide counters, two gRPC pool caches, the plugin tables and a fake proc
 * tree for one pid. It also tests LocalRfc3339 and the JSON writer EncodeStats. The counters are
 * globals that the tests overwrite, so the fixture saves each one listed in CounterKeys on
 * construction and stores it back on destruction, pairing them by index. TestClock fixes the
 * current time, and HostTree provides the root that Sources passes with pid 42. Every key in the
 * document ends in kStatsLabel, which K appends.
 */
#include "api/stats.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <set>
#include <string>
#include <vector>

#include "api/push_counters.h"
#include "collect/counters.h"
#include "control/hbs_client.h"
#include "control/plugin_stats.h"
#include "delivery/grpc_channel.h"
#include "delivery/grpc_pool.h"
#include "delivery/spool_counters.h"
#include "delivery/transfer_counters.h"
#include "host/process.h"
#include "support/host_tree.h"
#include "support/test_clock.h"

namespace api {
namespace {

std::string K(const std::string& text) { return text + std::string(kStatsLabel); }

// Every integer statistic read straight from one counter.
struct CounterKey {
  const char* group;
  const char* key;
  metrics::Counter* counter;
};
// Built once. Its order is the index that both the fixture's save and restore and the distinct
// values in EveryCounterLandsUnderItsOwnKey rely on. Each entry names the group where its
// counter's key must appear.
const std::vector<CounterKey>& CounterKeys() {
  static const std::vector<CounterKey> keys = {
      {"transferconninfo", "telvanor3.create.grpc.transfer.connections",
       &delivery::TransferCreateGrpcConnections},
      {"hbsconninfo", "telvanor3.create.grpc.hbs.connections", &control::HbsCreateGrpcConnections},
      {"buildin", "telvanor3.collect.build.in.data", &collect::BuiltInProcesNum},
      {"buildin", "telvanor3.collect.build.current.latency", &collect::BuiltInCurrentLatency},
      {"buildin", "telvanor3.collect.build.max.latency", &collect::BuiltInMaxLatency},
      {"data", "telvanor3.collect.success.data", &delivery::TransferSuccessNum},
      {"data", "telvanor3.collect.plugin.data", &control::PluginProcesNum},
      {"data", "telvanor3.retry.request", &delivery::TransferRetryNum},
      {"data", "telvanor3.gray.retry.request", &delivery::TransferGrayRetryNum},
      {"data", "telvanor3.fill.point.unmarshall.failed.nums", &delivery::UnmarshalFailedNum},
      {"thirdpart", "telvanor3.thirdpart.success.data", &delivery::ThirdPartSuccessNum},
      {"thirdpart", "telvanor3.thirdpart.failed.req", &ThirdPartFailedNum},
      {"thirdpart", "telvanor3.thirdpart.invalid.points", &delivery::ThirdPartInvalidPoints},
      {"thirdpart", "telvanor3.thirdpart.transfer.current.latency",
       &delivery::ThirdPartCurrentLatency},
      {"thirdpart", "telvanor3.thirdpart.transfer.max.latency", &delivery::ThirdPartMaxLatency},
      {"thirdpart", "telvanor3.thirdpart.gray.success.data", &delivery::ThirdPartGraySuccessNum},
      {"thirdpart", "telvanor3.thirdpart.gray.transfer.current.latency",
       &delivery::ThirdPartGrayCurrentLatency},
      {"thirdpart", "telvanor3.thirdpart.gray.transfer.max.latency",
       &delivery::ThirdPartGrayMaxLatency},
      {"thirdpart", "telvanor3.thirdpart.gray.failed.req", &ThirdPartGrayFailedNum},
      {"thirdpart", "telvanor3.thirdpart.gray.invalid.points",
       &delivery::ThirdPartGrayInvalidPoints},
      {"transfer", "telvanor3.collect.transfer.current.latency", &delivery::TransferCurrentLatency},
      {"transfer", "telvanor3.collect.transfer.max.latency", &delivery::TransferMaxLatency},
      {"proc", "telvanor3.collect.LastUploadTime", &collect::LastUploadTime},
  };
  return keys;
}

// Saves the process-wide counters and puts them back after the test, which sets
// them at will.
class StatsTest : public ::testing::Test {
 protected:
  StatsTest() {
    for (const CounterKey& k : CounterKeys()) saved_.push_back(k.counter->load());
  }
  ~StatsTest() override {
    for (size_t i = 0; i < saved_.size(); ++i) CounterKeys()[i].counter->store(saved_[i]);
  }
  // Stores the same value in every listed counter; the destructor still restores the saved ones.
  static void SetAll(int64_t v) {
    for (const CounterKey& k : CounterKeys()) k.counter->store(v);
  }

  // Pid 42 under a fixture root: started 300 s before the test clock's time,
  // 37 CPU seconds since, 7 threads, a little over 3 MiB resident.
  void WriteProcess() {
    // The fields follow the /proc/<pid>/stat layout, with times multiplied by ClockTicks so they
    // read back as whole seconds. A utime of 30 s plus a stime of 7 s gives 37 CPU seconds. A
    // starttime of 700 s after btime 1699999000 gives 1699999700, which is 300 s before the test
    // clock. 7 is the thread field, and the resident page count covers 3 MiB plus one page.
    const int64_t ticks = host::ClockTicks();
    const int64_t pages = (3 << 20) / host::PageSize() + 1;
    // btime, the boot time in seconds, is what the process start time is counted from.
    tree_.Write("/proc/stat", "cpu  1 2 3 4\nbtime 1699999000\n");
    tree_.Write("/proc/42/stat", "42 (agent) S 1 42 42 0 -1 4194560 100 0 0 0 " +
                                     std::to_string(30 * ticks) + " " + std::to_string(7 * ticks) +
                                     " 0 0 20 0 7 0 " + std::to_string(700 * ticks) +
                                     " 900000000 " + std::to_string(pages) + " 0 0 0 0 0 0\n");
  }

  StatsSources Sources() { return {transfer_, hbs_, ProcessRef{tree_.root(), 42}}; }

  test::TestClock clock_;  // at 1700000000
  test::HostTree tree_;
  // Separate pools for transfer and hbs, so a test can fill one and check the other's group.
  delivery::GrpcCache transfer_, hbs_;
  std::vector<int64_t> saved_;
};

// Collects only a group's key names, so a set comparison shows both missing and extra keys.
std::set<std::string> Keys(const StatsGroup& g) {
  std::set<std::string> out;
  for (const auto& [k, v] : g) out.insert(k);
  return out;
}

TEST_F(StatsTest, EveryCounterLandsUnderItsOwnKey) {
  WriteProcess();
  // Distinct values, so a key reading the wrong counter shows.
  for (size_t i = 0; i < CounterKeys().size(); ++i) CounterKeys()[i].counter->store(1000 + i);
  StatsDocument doc = BuildStats(Sources());
  for (size_t i = 0; i < CounterKeys().size(); ++i) {
    const CounterKey& k = CounterKeys()[i];
    const StatValue& got = doc[k.group][K(k.key)];
    ASSERT_TRUE(std::holds_alternative<int64_t>(got)) << k.key;
    EXPECT_EQ(std::get<int64_t>(got), static_cast<int64_t>(1000 + i)) << k.key;
  }
}

// WriteProcess is needed here: without process files the proc group keeps only two of its five
// keys.
TEST_F(StatsTest, GroupsHoldExactlyTheirKeys) {
  WriteProcess();
  StatsDocument doc = BuildStats(Sources());
  std::set<std::string> groups;
  for (const auto& [g, stats] : doc) groups.insert(g);
  EXPECT_EQ(groups, (std::set<std::string>{"buildin", "data", "hbsconninfo", "plugin", "proc",
                                           "thirdpart", "transfer", "transferconninfo"}));
  const std::map<std::string, std::set<std::string>> want = {
      {"transferconninfo",
       {K("telvanor3.create.grpc.transfer.connections"),
        K("telvanor3.current.grpc.transfer.connections.num"),
        K("telvanor3.current.grpc.transfer.connections.time")}},
      {"hbsconninfo",
       {K("telvanor3.create.grpc.hbs.connections"), K("telvanor3.current.grpc.hbs.connections.num"),
        K("telvanor3.current.grpc.hbs.connections.time")}},
      {"buildin",
       {K("telvanor3.collect.build.in.data"), K("telvanor3.collect.build.current.latency"),
        K("telvanor3.collect.build.max.latency")}},
      {"plugin",
       {K("telvanor3.collect.plugin.current.latency"), K("telvanor3.collect.plugin.max.latency"),
        K("telvanor3.collect.plugin.failed.num")}},
      {"data",
       {K("telvanor3.collect.total.data"), K("telvanor3.collect.success.data"),
        K("telvanor3.collect.failed.data"), K("telvanor3.collect.plugin.data"),
        K("telvanor3.retry.request"), K("telvanor3.gray.retry.request"),
        K("telvanor3.fill.point.unmarshall.failed.nums")}},
      {"thirdpart",
       {K("telvanor3.thirdpart.success.data"), K("telvanor3.thirdpart.failed.req"),
        K("telvanor3.thirdpart.invalid.points"), K("telvanor3.thirdpart.transfer.current.latency"),
        K("telvanor3.thirdpart.transfer.max.latency"), K("telvanor3.thirdpart.gray.success.data"),
        K("telvanor3.thirdpart.gray.transfer.current.latency"),
        K("telvanor3.thirdpart.gray.transfer.max.latency"),
        K("telvanor3.thirdpart.gray.failed.req"), K("telvanor3.thirdpart.gray.invalid.points")}},
      {"transfer",
       {K("telvanor3.collect.transfer.current.latency"),
        K("telvanor3.collect.transfer.max.latency")}},
      {"proc",
       {K("telvanor3.collect.LastUploadTime"), K("telvanor3.collect.memUsage(m)"),
        K("telvanor3.collect.cpuPercent"), K("telvanor3.collect.threads"),
        K("telvanor3.collect.startTime")}},
  };
  for (const auto& [group, keys] : want) EXPECT_EQ(Keys(doc[group]), keys) << group;
}

TEST_F(StatsTest, AtStartCountersAreZeroAndPoolsEmpty) {
  WriteProcess();
  // Every counter is at zero. failed.data is a double and the rest are int64_t, so each value is
  // checked by the alternative it holds.
  SetAll(0);
  StatsDocument doc = BuildStats(Sources());
  for (const char* group : {"buildin", "data", "thirdpart", "transfer"}) {
    for (const auto& [key, value] : doc[group]) {
      if (std::holds_alternative<double>(value)) {
        EXPECT_EQ(std::get<double>(value), 0) << key;
      } else {
        EXPECT_EQ(std::get<int64_t>(value), 0) << key;
      }
    }
  }
  using Nums = std::map<std::string, int64_t>;
  using Times = std::map<std::string, std::vector<std::string>>;
  // With no addresses added, both pool groups hold empty maps rather than leaving the keys out.
  for (const char* kind : {"transfer", "hbs"}) {
    const std::string group = std::string(kind) + "conninfo";
    const std::string prefix = std::string("telvanor3.current.grpc.") + kind + ".connections.";
    EXPECT_EQ(std::get<Nums>(doc[group][K(prefix + "num")]), Nums{});
    EXPECT_EQ(std::get<Times>(doc[group][K(prefix + "time")]), Times{});
  }
}

TEST_F(StatsTest, FailedDataIsTheGapBetweenProducedAndDelivered) {
  WriteProcess();
  struct Case {
    int64_t built_in, plugin, success;
    double failed;
    int64_t total;
  };
  // failed.data is the distance between total (built-in plus plugin) and success. 12 against 15
  // gives 3, 12 against 4 gives 8, and all zeros give 0; total is 12 in the first two cases.
  for (const Case& c : {Case{10, 2, 15, 3, 12},  // pushes delivered more than was produced
                        Case{10, 2, 4, 8, 12}, Case{0, 0, 0, 0, 0}}) {
    collect::BuiltInProcesNum.store(c.built_in);
    control::PluginProcesNum.store(c.plugin);
    delivery::TransferSuccessNum.store(c.success);
    StatsGroup data = BuildStats(Sources())["data"];
    EXPECT_EQ(std::get<double>(data[K("telvanor3.collect.failed.data")]), c.failed);
    EXPECT_EQ(std::get<int64_t>(data[K("telvanor3.collect.total.data")]), c.total);
  }
}

TEST_F(StatsTest, ShowsPoolContents) {
  const std::string a = "127.0.0.1:7001", b = "127.0.0.1:7002", h = "127.0.0.1:7101";
  // mallocGrpcCache makes an empty pool per address. Two connections are then put back into a's
  // pool and none into b's.
  for (const std::string& addr : {a, b}) transfer_.mallocGrpcCache(addr);
  for (int i = 0; i < 2; ++i) {
    transfer_.RestoreConn(delivery::GrpcConn(*delivery::DialPooled(a), a, 0, &transfer_), a);
  }
  hbs_.mallocGrpcCache(h);
  StatsDocument doc = BuildStats(Sources());

  // Each put-back connection is listed with a time in a date, space, time-of-day form. The time
  // part is taken from characters 11 to 18 of LocalRfc3339 at the test clock's instant, so the
  // expectation follows the local zone.
  const std::string put_back = "2023-11-14 " + LocalRfc3339(1700000000).substr(11, 8);
  using Nums = std::map<std::string, int64_t>;
  using Times = std::map<std::string, std::vector<std::string>>;
  // An address with an empty pool still appears, with count 0 and an empty time list.
  EXPECT_EQ(
      std::get<Nums>(doc["transferconninfo"][K("telvanor3.current.grpc.transfer.connections.num")]),
      (Nums{{a, 2}, {b, 0}}));
  EXPECT_EQ(std::get<Times>(
                doc["transferconninfo"][K("telvanor3.current.grpc.transfer.connections.time")]),
            (Times{{a, {put_back, put_back}}, {b, {}}}));
  EXPECT_EQ(std::get<Nums>(doc["hbsconninfo"][K("telvanor3.current.grpc.hbs.connections.num")]),
            (Nums{{h, 0}}));
}

TEST_F(StatsTest, ShowsPluginTablesAsTheirOwnerHoldsThem) {
  // The plugin tables are process-wide and not restored by the fixture, so names unique to this
  // test keep other entries from mattering. Current latency keeps the last value, 80, max keeps
  // the larger, 120, and each failure adds one.
  control::updateLatency("stats_test_a.sh", 120);
  control::updateLatency("stats_test_a.sh", 80);
  control::updateFailedNum("stats_test_b.sh");
  control::updateFailedNum("stats_test_b.sh");
  StatsGroup plugin = BuildStats(Sources())["plugin"];
  using Nums = std::map<std::string, int64_t>;
  const Nums& current = std::get<Nums>(plugin[K("telvanor3.collect.plugin.current.latency")]);
  const Nums& max = std::get<Nums>(plugin[K("telvanor3.collect.plugin.max.latency")]);
  const Nums& failed = std::get<Nums>(plugin[K("telvanor3.collect.plugin.failed.num")]);
  EXPECT_EQ(current.at("stats_test_a.sh"), 80);
  EXPECT_EQ(max.at("stats_test_a.sh"), 120);
  EXPECT_EQ(failed.at("stats_test_b.sh"), 2);
  // The tables are process-wide: the document holds exactly what their owner holds.
  EXPECT_EQ(current, control::GetCurrentLatencyMap());
  EXPECT_EQ(max, control::GetMaxLantencyMap());
  EXPECT_EQ(failed, control::GetFailedNumMap());
}

TEST_F(StatsTest, ProcGroupReadsTheProcess) {
  WriteProcess();
  collect::LastUploadTime.store(1699999990);
  StatsGroup proc = BuildStats(Sources())["proc"];
  EXPECT_EQ(std::get<int64_t>(proc[K("telvanor3.collect.LastUploadTime")]), 1699999990);
  // memUsage(m) is in whole MiB, so 3 MiB plus a page reads 3. cpuPercent is 37 / 300 * 100 =
  // 12.333..., shown with two decimals.
  EXPECT_EQ(std::get<int64_t>(proc[K("telvanor3.collect.memUsage(m)")]), 3);
  EXPECT_EQ(std::get<double>(proc[K("telvanor3.collect.cpuPercent")]), 12.33);  // 37 s in 300 s
  EXPECT_EQ(std::get<int64_t>(proc[K("telvanor3.collect.threads")]), 7);
  // The start time is btime 1699999000 plus 700 s, written in the local zone.
  EXPECT_EQ(std::get<std::string>(proc[K("telvanor3.collect.startTime")]),
            LocalRfc3339(1699999700));
}

TEST_F(StatsTest, ProcGroupLeavesOutWhatCannotBeRead) {
  // No process files at all: only the upload time and the task count (at least 1).
  collect::LastUploadTime.store(5);
  // With no stat files, the group drops memory, CPU and start time rather than reporting zeros.
  StatsGroup proc = BuildStats(Sources())["proc"];
  EXPECT_EQ(Keys(proc), (std::set<std::string>{K("telvanor3.collect.LastUploadTime"),
                                               K("telvanor3.collect.threads")}));
  EXPECT_EQ(std::get<int64_t>(proc[K("telvanor3.collect.threads")]), 1);
}

// POSIX TZ strings count offsets west of UTC, so IST-5:30 means +05:30 and EST5 means -05:00. The
// same instant gives a different local time and offset in each zone. TZ is saved and restored,
// with tzset after each change, so later tests keep the original zone.
TEST(LocalRfc3339Test, UsesTheZonesNumericOffset) {
  const char* old = ::getenv("TZ");
  const std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    const char* want;
  };
  for (const Case& c :
       {Case{"UTC0", "2023-11-14T22:13:20+00:00"}, Case{"IST-5:30", "2023-11-15T03:43:20+05:30"},
        Case{"EST5", "2023-11-14T17:13:20-05:00"}}) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(LocalRfc3339(1700000000), c.want) << c.tz;
  }
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(EncodeStatsTest, WritesGroupsAndKeysInByteOrder) {
  StatsDocument doc;
  doc["proc"]["b"] = std::string("2023-11-14T22:13:20+00:00");
  doc["proc"]["a<"] = 12.5;
  doc["data"]["failed"] = 3.0;
  doc["data"]["Total"] = int64_t{-4};
  doc["conn"]["num"] = std::map<std::string, int64_t>{{"z:1", 2}, {"a:1", 0}};
  doc["conn"]["time"] =
      std::map<std::string, std::vector<std::string>>{{"a:1", {}}, {"z:1", {"t1", "t2"}}};
  EXPECT_EQ(
      EncodeStats(doc),
      "{\"conn\":{\"num\":{\"a:1\":0,\"z:1\":2},\"time\":{\"a:1\":null,\"z:1\":[\"t1\",\"t2\"]}},"
      "\"data\":{\"Total\":-4,\"failed\":3},"
      "\"proc\":{\"a\\u003c\":12.5,\"b\":\"2023-11-14T22:13:20+00:00\"}}");
  EXPECT_EQ(EncodeStats({}), "{}");
}

}  // namespace
}  // namespace api
