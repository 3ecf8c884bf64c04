/*
 * Tests the command-line parser, the default config path and the usage text. Each test runs
 * ParseCommandLine, DefaultConfigPath or UsageText over a table of cases and compares the result
 * field by field. The expected strings therefore fix the exact option syntax and error wording.
 */
#include "core/cmdline.h"

#include <gtest/gtest.h>

namespace core {
namespace {

// One table row: the words given to the parser, then the config path, version flag, upload flag
// and data string the run outcome must carry.
struct RunCase {
  std::vector<std::string> args;
  std::string config_path;
  bool version;
  bool upload;
  std::string data;
};

TEST(CommandLineTest, ParsesOptionsAsWritten) {
  // Passed as the default, so every row without -c must come back with this path unchanged.
  const std::string def = "/opt/agent/etc/cfg.json";
  // One or two dashes both work. A value may follow as the next word or after '='. "--c=a=b.json"
  // splits only at the first '=', so the value keeps the second one. "-v=false" sets a boolean
  // explicitly, and "-d=" gives empty data.
  const std::vector<RunCase> cases = {
      {{}, def, false, false, ""},
      {{"-c", "a.json"}, "a.json", false, false, ""},
      {{"--c", "a.json"}, "a.json", false, false, ""},
      {{"-c=a.json"}, "a.json", false, false, ""},
      {{"--c=a=b.json"}, "a=b.json", false, false, ""},
      {{"-v"}, def, true, false, ""},
      {{"--v", "-c", "x"}, "x", true, false, ""},
      {{"-v=false"}, def, false, false, ""},
      {{"-u", "-d", "{\"a\":1}"}, def, false, true, "{\"a\":1}"},
      {{"-d="}, def, false, false, ""},
      // Parsing stops at the first word that is not an option, and after "--".
      {{"-v", "extra", "-x"}, def, true, false, ""},
      {{"--", "-x"}, def, false, false, ""},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseOutcome got = ParseCommandLine(c.args, def);
    // ASSERT leaves the whole test on the first outcome that is not kRun, so later rows go
    // unchecked after such a failure.
    ASSERT_EQ(got.kind, ParseOutcome::kRun);
    EXPECT_EQ(got.options.config_path, c.config_path);
    EXPECT_EQ(got.options.version, c.version);
    EXPECT_EQ(got.options.upload, c.upload);
    EXPECT_EQ(got.options.data, c.data);
  }
}

TEST(CommandLineTest, HelpAndErrors) {
  EXPECT_EQ(ParseCommandLine({"-h"}, "x").kind, ParseOutcome::kHelp);
  EXPECT_EQ(ParseCommandLine({"--help"}, "x").kind, ParseOutcome::kHelp);
  // Each pair is the argument list and the exact error text. "--nope" is reported with a single
  // dash. "---c" is rejected as bad syntax, not as an unknown flag.
  const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-v", "--nope=1"}, "flag provided but not defined: -nope"},
      {{"-c"}, "flag needs an argument: -c"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"---c", "x"}, "bad flag syntax: ---c"},
  };
  for (const auto& [args, error] : errors) {
    ParseOutcome got = ParseCommandLine(args, "x");
    // Printing the expected text here identifies the failing row when the kind is wrong.
    EXPECT_EQ(got.kind, ParseOutcome::kError) << error;
    EXPECT_EQ(got.error, error);
  }
}

TEST(CommandLineTest, DefaultConfigPathDropsFileAndItsDirectory) {
  struct Case {
    std::string argv0, cwd, want;
  };
  // The program file and its directory are dropped, then etc/cfg.json is appended. A relative
  // argv0 is taken against cwd first: "bin/agent" in /srv/agent becomes /srv/agent/bin/agent, and
  // dropping "agent" and "bin" leaves /srv/agent, which gives /srv/agent/etc/cfg.json. An empty
  // cwd leaves a relative result.
  const std::vector<Case> cases = {
      {"/opt/agent/bin/agent", "/tmp", "/opt/agent/etc/cfg.json"},
      {"bin/agent", "/srv/agent", "/srv/agent/etc/cfg.json"},
      {"./bin/agent", "/srv/agent", "/srv/agent/etc/cfg.json"},
      // A bare name has no directories to drop: the working directory is the base.
      {"agent", "/srv/agent/bin", "/srv/agent/bin/etc/cfg.json"},
      {"/agent", "/tmp", "/etc/cfg.json"},
      {"bin/agent", "", "etc/cfg.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv0 + " in " + c.cwd);
    EXPECT_EQ(DefaultConfigPath(c.argv0, c.cwd), c.want);
  }
}

TEST(CommandLineTest, UsageNamesEveryOption) {
  // The usage text must include each option's description and the default path it was given.
  std::string usage = UsageText("agent", "/x/etc/cfg.json");
  for (const char* text : {"configuration file, json format", "show version", "upload data",
                           "post data", "/x/etc/cfg.json"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace core
