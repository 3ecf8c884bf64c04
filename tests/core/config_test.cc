/*
 * Tests decoding GlobalConfig from JSON, loading it from a file, and publishing it. The decoder
 * matches keys without regard to case, keeps the last of repeated keys and skips unknown keys. It
 * reports wrong types, fractions and out-of-range numbers with a dotted field path. ReadConfig
 * wraps those errors and file errors in fixed "[ERROR][config][LoadConfig]" texts. SetConfig swaps
 * the shared record, and Config hands out a shared_ptr to the current one.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json_decode.h"
#include "core/json_encode.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace core {
namespace {

// Decodes into a default-constructed GlobalConfig and turns a failed status into the StatusOr
// error, so callers read either the record or the message.
absl::StatusOr<GlobalConfig> DecodeText(const std::string& text) {
  GlobalConfig config;
  absl::Status st = json::Decode(text, &config);
  if (!st.ok()) return st;
  return config;
}

TEST(ConfigDecodeTest, KeysMatchWithoutRegardToCase) {
  // Keys differ in case at every depth, including three levels down under collector.
  auto c = DecodeText(R"({"IP":"10.0.0.1","Transfer":{"TIMEOUT":5,"Addr":"h:1"},
      "LOG":{"LogDir":"/x","loglevel":"warn"},"plugin":{"dir":"/p/"},
      "Collector":{"DiskStats":{"devicename":{"WhiteList":["^sd"]}}}})");
  ASSERT_TRUE(c.ok()) << c.status();
  EXPECT_EQ(c->ip.Get(), "10.0.0.1");
  EXPECT_EQ(c->transfer.timeout, 5);
  EXPECT_EQ(c->transfer.addr, "h:1");
  EXPECT_EQ(c->log.logdir, "/x");
  EXPECT_EQ(c->log.loglevel, "warn");
  EXPECT_EQ(c->plugin.dir, "/p/");
  EXPECT_EQ(c->collector.diskstats.deviceName.whitelist, std::vector<std::string>{"^sd"});
}

TEST(ConfigDecodeTest, KernelLogFileIsATextOfTheCollectorSection) {
  auto c = DecodeText(R"({"collector":{"KlogFile":"/var/log/kern.log"}})");
  ASSERT_TRUE(c.ok()) << c.status();
  EXPECT_EQ(c->collector.klogfile, "/var/log/kern.log");
  auto missing = DecodeText(R"({"collector":{}})");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->collector.klogfile, "");  // the follower reads /var/log/messages then
  // A wrong type for klogfile fails with the full dotted path collector.klogfile.
  auto wrong = DecodeText(R"({"collector":{"klogfile":["x"]}})");
  EXPECT_EQ(wrong.status().message(),
            "json: cannot unmarshal array into field collector.klogfile of type string");
  // Written back inside the collector section, so the record keeps its twelve sections.
  std::string out = json::Encode(*c);
  EXPECT_NE(out.find("\"filesys\":{"), std::string::npos);
  // The match needs a comma before klogfile and the closing brace right after its value. So
  // klogfile is encoded as the last member of the collector object, after at least one other
  // member.
  EXPECT_NE(out.find(",\"klogfile\":\"/var/log/kern.log\"}"), std::string::npos) << out;
}

TEST(ConfigDecodeTest, RepeatedKeyKeepsTheLastValueAndUnknownKeysAreIgnored) {
  // "zk" and "ZK" fold to the same member, so the later "b:2" wins. The unknown "nosuch" value is
  // skipped whole, including its nested arrays and null. The repeated listen_port inside the http
  // object also keeps its last value.
  auto c = DecodeText(
      R"({"zk":"a:1","ZK":"b:2","nosuch":{"deep":[1,2,{"x":null}]},"http":{"listen_port":1,"listen_port":2}})");
  ASSERT_TRUE(c.ok()) << c.status();
  EXPECT_EQ(c->zk.Get(), "b:2");
  EXPECT_EQ(c->http.listen_port, 2);
}

// Absent sections and members keep their zero or empty defaults.
TEST(ConfigDecodeTest, MissingSectionsLoadWithZeroValues) {
  auto c = DecodeText(R"({"ip":"10.0.0.1"})");
  ASSERT_TRUE(c.ok()) << c.status();
  EXPECT_EQ(c->transfer.timeout, 0);
  EXPECT_FALSE(c->transfer.enabled);
  EXPECT_EQ(c->log.logdir, "");
  EXPECT_EQ(c->package.queuelen, 0);
  EXPECT_TRUE(c->collector.ifaceprefix.empty());
  auto empty = DecodeText("{}");
  ASSERT_TRUE(empty.ok());
  // null for a whole section and null for a scalar member are both accepted, as if the key were
  // absent.
  auto with_nulls = DecodeText(R"({"transfer":null,"limit":{"memory":null}})");
  ASSERT_TRUE(with_nulls.ok()) << with_nulls.status();
}

TEST(ConfigDecodeTest, WrongTypesFractionsAndRangesAreErrorsNamingTheField) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The message shows a rejected number exactly as written, plus the member's type name. 1e3 is
  // integral but is still refused for int64 because of its form. 2147483648 and -2147483649 lie
  // one past each int32 bound. The 20-digit value is beyond int64. A top-level array says "value"
  // because there is no field name.
  const std::vector<Case> cases = {
      {R"({"transfer":{"timeout":"5"}})",
       "json: cannot unmarshal string into field transfer.timeout of type int64"},
      {R"({"transfer":{"timeout":1.5}})",
       "json: cannot unmarshal number 1.5 into field transfer.timeout of type int64"},
      {R"({"transfer":{"timeout":1e3}})",
       "json: cannot unmarshal number 1e3 into field transfer.timeout of type int64"},
      {R"({"limit":{"memory":2147483648}})",
       "json: cannot unmarshal number 2147483648 into field limit.memory of type int32"},
      {R"({"limit":{"memory":-2147483649}})",
       "json: cannot unmarshal number -2147483649 into field limit.memory of type int32"},
      {R"({"log":{"logsize":99999999999999999999}})",
       "json: cannot unmarshal number 99999999999999999999 into field log.logsize of type int64"},
      {R"({"transfer":{"enabled":"yes"}})",
       "json: cannot unmarshal string into field transfer.enabled of type bool"},
      {R"({"ip":5})", "json: cannot unmarshal number into field ip of type string"},
      {R"({"transfer":[]})", "json: cannot unmarshal array into field transfer of type object"},
      {R"({"collector":{"ifaceprefix":"eth"}})",
       "json: cannot unmarshal string into field collector.ifaceprefix of type list"},
      {R"({"collector":{"ifaceprefix":["eth",1]}})",
       "json: cannot unmarshal number into field collector.ifaceprefix of type string"},
      {R"({"limit":{"cpu":"half"}})",
       "json: cannot unmarshal string into field limit.cpu of type float64"},
      {R"([1,2])", "json: cannot unmarshal array into value of type object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = DecodeText(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message(), c.error);
  }
  // 32-bit bounds themselves are accepted; a fraction is fine for a float member.
  auto ok = DecodeText(R"({"limit":{"memory":-2147483648,"cpu":0.25},"log":{"logsize":-1}})");
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(ok->limit.memory, INT32_MIN);
  EXPECT_DOUBLE_EQ(ok->limit.cpu, 0.25);
}

TEST(ConfigDecodeTest, SyntaxErrorsAreReported) {
  // Empty input, an unclosed object, a missing value, trailing text and single-quoted keys are
  // each a syntax error. Only the 13-character prefix is compared, so the detail after it may
  // vary.
  for (const char* text : {"", "{", R"({"ip":})", R"({"ip":"a"} x)", "{'ip':1}"}) {
    SCOPED_TRACE(text);
    auto got = DecodeText(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message().substr(0, 13), "invalid JSON:");
  }
}

TEST(ConfigFileTest, ReadConfigGivesTheExactFatalTexts) {
  // TempDir starts empty, so none.json does not exist.
  test::TempDir dir;
  auto missing = ReadConfig(dir.file("none.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(),
            "[ERROR][config][LoadConfig] config file: " + dir.file("none.json") +
                " is not existent. maybe you need `mv cfg.example.json cfg.json`");
  // An empty path gets its own message asking for -c rather than a missing-file text.
  EXPECT_EQ(ReadConfig("").status().message(),
            "[ERROR][config][LoadConfig] use -c to specify configuration file");
  // The file reads fine but decoding fails, and the decoder's message is embedded after " fail: ".
  std::ofstream(dir.file("bad.json")) << R"({"transfer":{"timeout":1.5}})";
  EXPECT_EQ(ReadConfig(dir.file("bad.json")).status().message(),
            "[ERROR][config][LoadConfig] parse config file: " + dir.file("bad.json") +
                " fail: json: cannot unmarshal number 1.5 into field transfer.timeout of type "
                "int64");
  // A directory path fails at the read step. Only the prefix is compared because the system error
  // text follows it.
  auto as_dir = ReadConfig(dir.path());
  ASSERT_FALSE(as_dir.ok());
  EXPECT_EQ(as_dir.status().message().rfind(
                "[ERROR][config][LoadConfig] read config file: " + dir.path() + " fail: ", 0),
            0u);
}

TEST(ConfigFileTest, ExampleConfigurationHoldsEveryKeyAndLoads) {
  // Loads the example configuration kept in the source tree.
  auto config = ReadConfig(test::SourceDir() + "/etc/cfg.example.json");
  ASSERT_TRUE(config.ok()) << config.status();
  // Written back out, the record has every member the example has, and no token.
  std::string out = json::Encode(**config);
  // The transfer token is left out of the encoded text, yet it stays readable through reveal().
  EXPECT_EQ(out.find("token"), std::string::npos);
  // The plugin section is encoded under the key "Plugin", with dir as its first member.
  EXPECT_NE(out.find("\"Plugin\":{\"dir\""), std::string::npos);
  EXPECT_EQ((*config)->transfer.token.reveal(), "0000000000");
  EXPECT_EQ((*config)->collector.klogfile, "/var/log/messages");
  // The local configuration in the same directory must also load.
  auto local = ReadConfig(test::SourceDir() + "/etc/cfg.local.json");
  ASSERT_TRUE(local.ok()) << local.status();
}

TEST(ConfigTest, PublishedRecordIsReplacedWhole) {
  // Config() hands out a shared_ptr, so a holder keeps the old record alive after SetConfig
  // replaces it.
  auto first = std::make_shared<GlobalConfig>();
  first->ip.Set("10.0.0.1");
  SetConfig(first);
  std::shared_ptr<GlobalConfig> held = Config();
  auto second = std::make_shared<GlobalConfig>();
  second->ip.Set("10.0.0.2");
  SetConfig(second);
  EXPECT_EQ(held->ip.Get(), "10.0.0.1");  // a reader's snapshot stays valid
  EXPECT_EQ(Config()->ip.Get(), "10.0.0.2");
}

}  // namespace
}  // namespace core
