/*
 * Tests PluginRun, which takes one monitor item through the whole path to its results. It checks
 * the script names and their count against the MD5 list. It downloads a missing or changed script
 * from the item's file server and checks it against its MD5 before it replaces the local copy. It
 * runs the script under a timeout with bounded output, decodes stdout as JSON and hands the values
 * to the transfer sender or to the string update service. PluginFixture supplies the plugin
 * directory dir_, the fake sender_, the captured log_, the config and the Item, Put, Script and
 * Name helpers. Failure counts come from the shared per-plugin statistics, and each test checks
 * what one or more runs left in sender calls, log lines, files and those counters.
 */
#include "control/plugin_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "control/plugin_fixture.h"
#include "control/plugin_script.h"
#include "control/plugin_stats.h"
#include "core/cmd.h"
#include "core/file.h"
#include "delivery/transfer_test_server.h"
#include "support/file_server.h"
#include "support/wait.h"

namespace control {
namespace {

using delivery::FakeSender;

class PluginRunTest : public PluginFixture {
 protected:
  // The only value of a run that sent nothing but its timeout point.
  static metrics::MetricValue Point(double value) {
    metrics::MetricValue p;
    p.Metric = "sys.host.plugin.timeout";
    p.Endpoint = "10.9.8.7";
    p.Tags = "plugin=plugin.metric";
    // Value is 1 after a run that finished within its timeout (NumericOutput appends Point(1)) and
    // 0 after a run that was killed (the timeout tests expect Point(0)).
    p.Value = value;
    // kNow, not a time from the script: in NumericOutput an output timestamp of 5 comes out as
    // kNow.
    p.Timestamp = kNow;
    p.Frequency = 30;
    return p;
  }

  // Polls for up to 5 s until kill with signal 0 fails, which happens once the process no longer
  // exists; signal 0 delivers nothing and only tests for the process.
  static bool Gone(pid_t pid) {
    return test::WaitUntil([pid] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(5));
  }
};

// Digests must be 32 lower-case hex characters that equal these fixed reference values.
TEST(Md5HexTest, KnownDigests) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(SafeScriptNameTest, OnlyPlainNamesPass) {
  // Leading or trailing dots and spaces are accepted as long as the whole name is not "." or "..".
  for (const std::string& good : std::vector<std::string>{"a.sh", "..a", "a..", ".hidden", "x y"}) {
    EXPECT_TRUE(SafeScriptName(good)) << good;
  }
  // Empty names, the two dot names, any slash and an embedded NUL are refused. The NUL case is
  // built with an explicit length of 3 because a plain literal would end at the NUL.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../a.sh", "a/b",
                                                        "/etc/passwd", std::string("a\0b", 3)}) {
    EXPECT_FALSE(SafeScriptName(bad)) << bad;
  }
}

// The script is absent locally, so exactly one request is made. The third Item argument is the
// report type, and 0 sends numeric values.
TEST_F(PluginRunTest, MissingScriptIsDownloadedThenRun) {
  test::FileServer files;
  const std::string body = Script("echo '[{\"Value\":4}]'");
  files.Put(Name(), body);
  PluginRun(Item(Name(), Md5Hex(body), 0, files.prefix()));
  EXPECT_EQ(files.Requests(Name()), 1);
  EXPECT_EQ(core::ToString(dir_ + Name()).value_or(""), body);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + Name()).c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so only the permissions are compared: the
  // downloaded script is made executable.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(sender_.CallCount(), 1u);
  EXPECT_EQ(sender_.Calls()[0].values.size(), 2u);  // the value and the timeout point
  EXPECT_EQ(log_.Count("[INFO][plugins][checkScript] script " + dir_ + Name() +
                       " not exists,download it success, downloadDomainName: " +
                       files.prefix() + "\n"),
            1u);
  EXPECT_EQ(Failures(Name()), 0);
}

TEST_F(PluginRunTest, ADirectoryWithoutItsClosingSlashStillHoldsTheScripts) {
  test::FileServer files;
  const std::string body = Script("echo '[{\"Value\":4}]'");
  files.Put(Name(), body);
  // dir_ ends with a slash. Dropping it checks that PluginRun joins directory and name with a
  // separator instead of gluing them together.
  const std::string bare = dir_.substr(0, dir_.size() - 1);  // ".../plugins"
  config_->plugin.dir = bare;
  PluginRun(Item(Name(), Md5Hex(body), 0, files.prefix()));
  EXPECT_EQ(core::ToString(dir_ + Name()).value_or(""), body);
  EXPECT_FALSE(std::filesystem::exists(bare + Name()));  // nothing beside the directory
  ASSERT_EQ(sender_.CallCount(), 1u);
  EXPECT_EQ(Failures(Name()), 0);
}

TEST_F(PluginRunTest, MatchingScriptIsNotDownloadedAgain) {
  test::FileServer files;
  // Put writes the script locally and returns its MD5, so the checksums already agree.
  const std::string md5 = Put(Name(), Script("echo '[]'"));
  PluginRun(Item(Name(), md5, 0, files.prefix()));
  EXPECT_EQ(files.AllRequests(), 0);
  EXPECT_EQ(sender_.CallCount(), 1u);
}

TEST_F(PluginRunTest, ChangedScriptIsReplacedBeforeTheRun) {
  test::FileServer files;
  Put(Name(), Script("echo '[{\"Value\":1}]'"));
  const std::string fresh = Script("echo '[{\"Value\":2}]'");
  files.Put(Name(), fresh);
  PluginRun(Item(Name(), Md5Hex(fresh), 0, files.prefix()));
  EXPECT_EQ(core::ToString(dir_ + Name()).value_or(""), fresh);
  ASSERT_EQ(sender_.CallCount(), 1u);
  // The value 2 can only come from the fresh script, because the old one prints 1.
  EXPECT_EQ(sender_.Calls()[0].values[0].Value, 2);
}

TEST_F(PluginRunTest, DownloadThatDoesNotMatchItsMd5ReplacesNothingAndRunsNothing) {
  test::FileServer files;
  const std::string old_body = Script("echo '[]'");
  Put(Name(), old_body);
  files.Put(Name(), Script("echo tampered"));
  // The expected MD5 is that of another text, so the downloaded body can never match it.
  PluginRun(Item(Name(), Md5Hex("what the server should have sent"), 0, files.prefix()));
  EXPECT_EQ(files.Requests(Name()), 1);
  EXPECT_EQ(Failures(Name()), 1);
  EXPECT_EQ(sender_.CallCount(), 0u);
  EXPECT_EQ(core::ToString(dir_ + Name()).value_or(""), old_body);
  // No temporary file is left beside it.
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{Name()});
}

TEST_F(PluginRunTest, DownloadRefusedByTheServerFailsTheRun) {
  test::FileServer files;  // has no such file: 404
  PluginRun(Item(Name(), Md5Hex("x"), 0, files.prefix()));
  EXPECT_EQ(Failures(Name()), 1);
  // After a 404 nothing is written under the script's name.
  EXPECT_FALSE(core::IsExist(dir_ + Name()));
  EXPECT_EQ(log_.Count("[WARN][plugins][checkScript] script " + dir_ + Name() +
                       " not exists,download it failed:download script failed, "
                       "StatusCode:404\n"),
            1u);
}

TEST_F(PluginRunTest, NumericOutput) {
  struct Case {
    std::string out;
    bool ok;
    // out is the exact stdout of the script, and ok says whether it should decode.
    std::vector<metrics::MetricValue> sent;  // without the timeout point
  };
  // These fields show what decoding keeps and what it replaces. Metric, endpoint, timestamp and
  // frequency come from the item, fixture and clock ("x", "e" and 5 are overwritten), while tags
  // and value come from the output.
  metrics::MetricValue lower;
  lower.Metric = "plugin.metric";
  lower.Endpoint = "10.9.8.7";
  lower.Tags = "disk=sda";
  lower.Value = 2.5;
  lower.Timestamp = kNow;
  lower.Frequency = 30;
  metrics::MetricValue typed = lower;
  typed.Tags = "";
  // The third case's Frequency 9 still comes out as 30, MetricType is kept and the unknown Extra
  // key is ignored.
  typed.Value = 7;
  typed.MetricType = "counter";
  // Refused outputs are a lone object instead of an array, non-JSON text, empty output and a value
  // given as a string.
  const Case cases[] = {
      {"[]", true, {}},
      {R"([{"metric":"x","value":2.5,"tags":"disk=sda","endpoint":"e","timestamp":5}])", true,
       {lower}},
      {R"([{"Value":7,"MetricType":"counter","Frequency":9,"Extra":true}])", true, {typed}},
      {R"({"Value":1})", false, {}},
      {"not json", false, {}},
      {"", false, {}},
      {R"([{"Value":"7"}])", false, {}},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // Each case gets its own script name, so its failure count starts from zero.
    const std::string name = Name("_" + std::to_string(k++) + ".sh");
    // printf '%s' prints the case text with no trailing newline. None of the texts contains a
    // single quote, so wrapping them in single quotes keeps each one as one word.
    const std::string md5 = Put(name, Script("printf '%s' '" + c.out + "'"));
    // A fresh sender per case makes CallCount refer to this case alone.
    FakeSender sender;
    delivery::SetTransferSender(&sender);
    PluginRun(Item(name, md5, 0));
    EXPECT_EQ(Failures(name), c.ok ? 0 : 1);
    if (!c.ok) {
      EXPECT_EQ(sender.CallCount(), 0u);
      EXPECT_EQ(log_.Count("[ERROR][plugins][PluginRun] decode stdout of plugin:" + dir_ + name +
                           " as json failed, error:"),
                1u);
      continue;
    }
    ASSERT_EQ(sender.CallCount(), 1u);
    std::vector<metrics::MetricValue> want = c.sent;
    want.push_back(Point(1));
    EXPECT_EQ(sender.Calls()[0].values, want);
    // The first send of a run goes out with retry 0.
    EXPECT_EQ(sender.Calls()[0].retry, 0);
  }
  // Puts back the fixture's sender that the loop replaced.
  delivery::SetTransferSender(&sender_);
}

TEST_F(PluginRunTest, DecodedValuesAreCounted) {
  const std::string md5 = Put(Name(), Script(R"(echo '[{"Value":1},{"Value":2},{"Value":3}]')"));
  // PluginProcesNum is process-wide, so the test measures the difference: three decoded values add
  // 3.
  const int64_t before = PluginProcesNum.load();
  PluginRun(Item(Name(), md5, 0));
  EXPECT_EQ(PluginProcesNum.load() - before, 3);
}

TEST_F(PluginRunTest, GrayServiceGetsTheValuesToo) {
  // With a gray path configured, each send is repeated in a second call flagged gray, with the
  // same values.
  config_->transfer.gray = "/telvanor3/gray";
  const std::string md5 = Put(Name(), Script(R"(echo '[{"Value":1}]')"));
  PluginRun(Item(Name(), md5, 0));
  auto calls = sender_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].gray);
  EXPECT_TRUE(calls[1].gray);
  EXPECT_EQ(calls[0].values, calls[1].values);
}

TEST_F(PluginRunTest, TextOutputGoesToStringUpdate) {
  test::TestTransferServer transfer;
  config_->transfer.addr = transfer.addr();
  const std::string md5 =
      Put(Name(), Script(R"(echo '[{"metric":"x","tags":"k=v","value":"hello","timestamp":3}]')"));
  // Report type 1 sends text values through the transfer server's string update instead of the
  // sender.
  PluginRun(Item(Name(), md5, 1));
  auto got = transfer.string_requests();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].metricvalues_size(), 1);
  const auto& v = got[0].metricvalues(0);
  EXPECT_EQ(v.metric(), "plugin.metric");
  EXPECT_EQ(v.endpoint(), "10.9.8.7");
  EXPECT_EQ(v.tags(), "k=v");
  EXPECT_EQ(v.value(), "hello");
  EXPECT_EQ(v.timestamp(), kNow);
  EXPECT_EQ(sender_.CallCount(), 0u);  // no timeout point for texts
  EXPECT_EQ(Failures(Name()), 0);
}

TEST_F(PluginRunTest, UndecodableTextOutputIsLoggedButNotCounted) {
  // Under the text type a numeric value fails to decode. The failure is logged, but unlike the
  // numeric type it does not raise the failure count.
  const std::string md5 = Put(Name(), Script(R"(echo '[{"value":5}]')"));
  PluginRun(Item(Name(), md5, 1));
  EXPECT_EQ(Failures(Name()), 0);
  EXPECT_EQ(log_.Count("[ERROR][plugins][PluginRun] decode stdout of plugin:" + dir_ + Name() +
                       " as json failed, error:"),
            1u);
}

TEST_F(PluginRunTest, RunOnlyAndIllegalReportTypesSendNothing) {
  const std::string md5 = Put(Name(), Script("echo whatever"));
  // Neither 2 nor 7 sends anything. Exactly one of the two runs logs the illegal-type warning.
  PluginRun(Item(Name(), md5, 2));
  PluginRun(Item(Name(), md5, 7));
  EXPECT_EQ(sender_.CallCount(), 0u);
  EXPECT_EQ(Failures(Name()), 0);
  EXPECT_EQ(log_.Count("[INFO][plugins][PluginRun] exec plugin:" + dir_ + Name() +
                       " success,jobid:"),
            1u);
  EXPECT_EQ(log_.Count("[WARN][plugins][PluginRun] plugin.ReportType illegal\n"), 1u);
  // Latency is recorded for every executed run, even one that sends nothing, and the maximum never
  // falls below the current value.
  EXPECT_EQ(GetCurrentLatencyMap().count(Name()), 1u);
  EXPECT_GE(GetMaxLantencyMap().at(Name()), GetCurrentLatencyMap().at(Name()));
}

TEST_F(PluginRunTest, FilesAndChecksumsOfDifferentCountFailEveryRun) {
  test::FileServer files;
  // Two names with one MD5 are refused before any download, and each run adds one failure.
  MonitorItem item = Item("a.sh,b.sh", Md5Hex("a"), 0, files.prefix());
  PluginRun(item);
  PluginRun(item);
  EXPECT_EQ(Failures("a.sh,b.sh"), 2);
  EXPECT_EQ(log_.Count("[WARN][plugins][PluginRun] number of scripts is not equal number of "
                       "md5sum\n"),
            2u);
  EXPECT_EQ(files.AllRequests(), 0);
}

TEST_F(PluginRunTest, NamesThatLeaveThePluginDirectoryAreRefused) {
  test::FileServer files;
  const std::string outside = Script("touch " + tmp_.file("escaped"));
  files.Put("../x.sh", outside);
  // Each name is empty, is a dot name, holds a slash or holds a NUL.
  const std::string bad_names[] = {"../x.sh", "sub/x.sh", ".", "..", "", "ok.sh,../x.sh",
                                   std::string("x\0.sh", 5)};
  for (const std::string& name : bad_names) {
    SCOPED_TRACE(name);
    std::string md5 = Md5Hex(outside);
    // The comma case gets two MD5s so that the count check passes and the name check is what
    // refuses it.
    if (name.find(',') != std::string::npos) md5 += "," + md5;
    const int64_t before = Failures(name);
    PluginRun(Item(name, md5, 0, files.prefix()));
    EXPECT_EQ(Failures(name), before + 1);
  }
  // Every refused name logs one warning. The NUL shows up as a \x00 escape, as the next check
  // spells out.
  EXPECT_EQ(log_.Count("[WARN][plugins][PluginRun] script name \""), std::size(bad_names));
  EXPECT_EQ(log_.Count("[WARN][plugins][PluginRun] script name \"x\\x00.sh\" of plugin "
                       "x\\x00.sh refused: not a plain file name\n"),
            1u);
  EXPECT_EQ(files.AllRequests(), 0);
  EXPECT_EQ(sender_.CallCount(), 0u);
  // No file appears outside the plugin directory, neither a download nor the file the script would
  // have touched.
  EXPECT_FALSE(core::IsExist(tmp_.file("x.sh")));
  EXPECT_FALSE(core::IsExist(tmp_.file("escaped")));
}

TEST_F(PluginRunTest, ScriptPastItsTimeoutIsKilledWithItsChildren) {
  // The shell starts a background sleep, writes its own PID and the child's, then waits, so only
  // the 1 s timeout can end it.
  const std::string md5 =
      Put(Name(), Script("sleep 30 & echo $! > " + core::ShellQuote(tmp_.file("child")) +
                         "; echo $$ > " + core::ShellQuote(tmp_.file("self")) + "; wait"));
  MonitorItem item = Item(Name(), md5, 0);
  item.ScriptTimeout = 1;
  PluginRun(item);
  ASSERT_EQ(sender_.CallCount(), 1u);
  // A killed run sends only the timeout point, with value 0, and counts as a failure.
  EXPECT_EQ(sender_.Calls()[0].values, std::vector<metrics::MetricValue>{Point(0)});
  EXPECT_EQ(Failures(Name()), 1);
  const std::string program = dir_ + Name();
  EXPECT_EQ(log_.Count("[WARN][plugins][CmdRunWithTimeout] timeout, process:" + program +
                       " will be killed,jobid:"),
            1u);
  EXPECT_EQ(log_.Count("[ERROR][plugins][PluginRun] exec plugin:" + program +
                       " timeout, killed,jobid:"),
            1u);
  // Both the shell and its background child must disappear, so the kill reaches the whole process
  // group.
  for (const char* file : {"child", "self"}) {
    auto pid = core::ToTrimString(tmp_.file(file));
    ASSERT_TRUE(pid.ok()) << file;
    EXPECT_TRUE(Gone(std::stoi(*pid))) << file;
  }
}

TEST_F(PluginRunTest, StandardErrorIsLoggedAndTheRunStillSucceeds) {
  // Stderr output is logged as an error line but does not fail the run.
  const std::string md5 = Put(Name(), Script("echo 'disk warm' >&2; echo '[]'"));
  PluginRun(Item(Name(), md5, 0));
  EXPECT_EQ(Failures(Name()), 0);
  EXPECT_EQ(sender_.CallCount(), 1u);
  EXPECT_EQ(log_.Count("[ERROR][plugins][PluginRun] exec plugin:" + dir_ + Name() +
                       " stderr, error:disk warm\n,jobid:"),
            1u);
}

TEST_F(PluginRunTest, FailingScriptIsCounted) {
  // A nonzero exit fails the run and sends nothing, even though stdout held valid JSON.
  const std::string md5 = Put(Name(), Script("echo '[]'; exit 3"));
  PluginRun(Item(Name(), md5, 0));
  EXPECT_EQ(Failures(Name()), 1);
  EXPECT_EQ(sender_.CallCount(), 0u);
  EXPECT_EQ(log_.Count("[ERROR][plugins][PluginRun] exec plugin:" + dir_ + Name() +
                       " failed, error:exit status 3,jobid:"),
            1u);
}

TEST_F(PluginRunTest, FloodedOutputIsDroppedPastItsBound) {
  // Ends by itself after more than the bound: nothing of it is decoded.
  const std::string big = Put(Name("_big.sh"), Script("head -c 20000000 /dev/zero"));
  PluginRun(Item(Name("_big.sh"), big, 0));
  EXPECT_EQ(Failures(Name("_big.sh")), 1);
  EXPECT_EQ(sender_.CallCount(), 0u);
  EXPECT_EQ(log_.Count("[ERROR][plugins][PluginRun] exec plugin:" + dir_ + Name("_big.sh") +
                       " printed more than 16777216 bytes, output dropped,jobid:"),
            1u);
  // Prints without end: killed at its timeout like any other.
  const std::string endless = Put(Name("_yes.sh"), Script("exec yes flood"));
  MonitorItem item = Item(Name("_yes.sh"), endless, 0);
  item.ScriptTimeout = 1;
  PluginRun(item);
  EXPECT_EQ(Failures(Name("_yes.sh")), 1);
  ASSERT_EQ(sender_.CallCount(), 1u);
  EXPECT_EQ(sender_.Calls()[0].values, std::vector<metrics::MetricValue>{Point(0)});
}

}  // namespace
}  // namespace control
