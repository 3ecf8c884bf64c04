// The built agent binary: command line, configuration failures, start and stop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "core/file.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/zk_server.h"

namespace {

using std::chrono::seconds;

// Every test runs this binary as a child process, with the temp dir as its working directory.
const std::string kAgent = test::BinaryDir() + "/agent";

class AgentTest : public ::testing::Test {
 protected:
  // A configuration that needs no server: a fixed address, logs in the temp dir, no
  // control-group limits.
  std::string WriteConfig(const std::string& extra = "") {
    std::string path = dir_.file("cfg.json");
    // The JSON has an empty zk and transfer disabled, so the agent starts without any server.
    // `extra` is spliced in right after the zk key and must end with a comma, as the HTTP case's
    // text does.
    std::ofstream(path) << R"({"ip":"127.0.0.1","zk":"",)" << extra << R"("log":{"logdir":")"
                        << dir_.file("log") << R"(","loglevel":"DEBUG"},
        "limit":{"cpu_disable":true,"memory_disable":true},
        "transfer":{"enabled":false}})";
    return path;
  }
  std::string AgentLog() {
    std::string all;
    // Until the agent creates the log directory there is nothing to read, so an empty string is
    // returned.
    if (!core::IsExist(dir_.file("log"))) return all;
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("log"))) {
      // Joins the contents of every file in the log directory except fatal.log; a file that cannot
      // be read adds nothing.
      if (e.path().filename() != "fatal.log") all += core::ToString(e.path()).value_or("");
    }
    return all;
  }
  test::TempDir dir_;
};

TEST_F(AgentTest, VersionWithOtherOptionsPrintsOnlyTheVersion) {
  // -v comes before the missing config file and the other options: exit status 0, only the version
  // on stdout, and an empty stderr.
  test::Process p({kAgent, "-c", dir_.file("missing.json"), "-v", "-u", "-d", "{}"}, dir_.path());
  EXPECT_EQ(p.Wait(seconds(10)), 0);
  EXPECT_EQ(p.Stdout(), "2.4.7\n");
  EXPECT_EQ(p.Stderr(), "");
}

TEST_F(AgentTest, BadCommandLineExitsTwoWithUsageAndHelpExitsZero) {
  test::Process bad({kAgent, "-x"}, dir_.path());
  // An unknown flag gives exit status 2, with the flag error and the usage text on stderr. -h also
  // prints usage on stderr but exits 0.
  EXPECT_EQ(bad.Wait(seconds(10)), 2);
  EXPECT_NE(bad.Stderr().find("flag provided but not defined: -x"), std::string::npos);
  EXPECT_NE(bad.Stderr().find("configuration file, json format"), std::string::npos);
  test::Process help({kAgent, "-h"}, dir_.path());
  EXPECT_EQ(help.Wait(seconds(10)), 0);
  EXPECT_NE(help.Stderr().find("show version"), std::string::npos);
}

TEST_F(AgentTest, MissingOrBrokenConfigurationExitsOne) {
  test::Process missing({kAgent, "-c", dir_.file("none.json")}, dir_.path());
  EXPECT_EQ(missing.Wait(seconds(10)), 1);
  // The whole message is matched, including the config path and the hint, so any change to its
  // wording fails here.
  EXPECT_NE(
      missing.Stderr().find("[ERROR][config][LoadConfig] config file: " + dir_.file("none.json") +
                            " is not existent. maybe you need `mv cfg.example.json "
                            "cfg.json`\n"),
      std::string::npos)
      << missing.Stderr();

  // A string where timeout needs a number makes the parse fail, which also exits 1, with a parse
  // message instead.
  std::ofstream(dir_.file("bad.json")) << R"({"transfer":{"timeout":"ten"}})";
  test::Process broken({kAgent, "-c", dir_.file("bad.json")}, dir_.path());
  EXPECT_EQ(broken.Wait(seconds(10)), 1);
  EXPECT_NE(broken.Stderr().find("[ERROR][config][LoadConfig] parse config file: " +
                                 dir_.file("bad.json") + " fail: "),
            std::string::npos)
      << broken.Stderr();
}

TEST_F(AgentTest, ALogThatCannotBeSetUpExits255) {
  // A plain file named log stands where the log directory would be created, so logger set-up
  // fails. The agent reports this on stdout and exits 255.
  std::ofstream(dir_.file("log")) << "a file where the log directory should be";
  test::Process agent({kAgent, "-c", WriteConfig()}, dir_.path());
  EXPECT_EQ(agent.Wait(seconds(10)), 255);
  // rfind at position 0 checks that stdout begins with the message; text after the path is not
  // checked.
  EXPECT_EQ(agent.Stdout().rfind("Init Logger fail: mkdir " + dir_.file("log"), 0), 0u)
      << agent.Stdout();
}

TEST_F(AgentTest, EachTerminationSignalStopsWithStatusZeroAndTheStopLines) {
  const std::string config = WriteConfig();
  const std::vector<std::pair<int, std::string>> signals = {
      {SIGINT, "interrupt"}, {SIGTERM, "terminated"}, {SIGQUIT, "quit"}};
  // A fresh agent runs for each signal, all on the same config and log directory, so the log files
  // build up across the three runs.
  for (const auto& [sig, text] : signals) {
    SCOPED_TRACE(text);
    test::Process agent({kAgent, "-c", config}, dir_.path());
    // The test waits for the start line before signalling, so the signal reaches a running agent
    // and not one still starting.
    ASSERT_TRUE(agent.WaitForStdout("[main] start agent success\n", seconds(20))) << agent.Stderr();
    agent.Signal(sig);
    ASSERT_EQ(agent.Wait(seconds(10)), 0) << agent.Stderr();
    std::string err = agent.Stderr();
    // The stop line on stderr carries the signal's name, which differs for each signal.
    EXPECT_NE(err.find("[main] stop begin.Signal: " + text + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[main] stopping agent ok\n"), std::string::npos) << err;
    // The same stop is also written to the log files, with the INFO prefix.
    EXPECT_NE(AgentLog().find("[INFO][main] stop agent.Signal: " + text + "\n"), std::string::npos);
  }
  // The agent's own start lines are in the same log.
  EXPECT_NE(AgentLog().find("[INFO][main] start agent success\n"), std::string::npos);
}

// The release agent is linked with tcmalloc: its heap route answers tcmalloc's heap
// sample, and with debug=1 the allocator's statistics, which tell the program's live
// bytes from what the allocator keeps cached. The agent bounds tcmalloc's thread
// caches to 4 MiB and has freed pages returned at once, unless the environment
// chooses otherwise.
TEST_F(AgentTest, HeapRouteAnswersSampleAndAllocatorStatistics) {
  struct Case {
    std::string env;
    std::string bound;     // the thread caches' bound
    std::string decommit;  // freed pages returned at once
  };
  const std::vector<Case> cases = {
      {"", "tcmalloc.max_total_thread_cache_bytes: 4194304\n",
       "tcmalloc.aggressive_memory_decommit: 1\n"},
      {"TCMALLOC_MAX_TOTAL_THREAD_CACHE_BYTES=8388608",
       "tcmalloc.max_total_thread_cache_bytes: 8388608\n",
       "tcmalloc.aggressive_memory_decommit: 1\n"},
      {"TCMALLOC_AGGRESSIVE_DECOMMIT=0", "tcmalloc.max_total_thread_cache_bytes: 4194304\n",
       "tcmalloc.aggressive_memory_decommit: 0\n"}};
  for (const auto& [env, bound, decommit] : cases) {
    SCOPED_TRACE(env);
    // Each case takes a new free port for the agent's HTTP listener.
    absl::StatusOr<uint16_t> port = test::FreePort();
    ASSERT_TRUE(port.ok()) << port.status();
    const std::string config =
        WriteConfig(R"("http":{"enabled":true,"listen_port":)" + std::to_string(*port) + "},");
    std::vector<std::string> argv = {kAgent, "-c", config};
    // Running through /usr/bin/env sets the one variable for the agent only; the test's own
    // environment is left unchanged.
    if (!env.empty()) argv.insert(argv.begin(), {"/usr/bin/env", env});
    test::Process agent(argv, dir_.path());
    ASSERT_TRUE(agent.WaitForStdout("[main] start agent success\n", seconds(20)))
        << agent.Stderr();
    httplib::Client client("127.0.0.1", *port);
    client.set_read_timeout(10);
    auto sample = client.Get("/debug/pprof/heap");
    ASSERT_TRUE(sample) << "no answer";
    EXPECT_EQ(sample->status, 200);
    // Without TCMALLOC_SAMPLE_PARAMETER in its environment tcmalloc samples nothing
    // and its answer says so.
    EXPECT_NE(sample->body.find("heap sampling turned off"), std::string::npos)
        << sample->body.substr(0, 300);
    auto stats = client.Get("/debug/pprof/heap?debug=1");
    ASSERT_TRUE(stats) << "no answer";
    EXPECT_EQ(stats->status, 200);
    EXPECT_NE(stats->body.find("Bytes in use by application"), std::string::npos) << stats->body;
    EXPECT_NE(stats->body.find("Bytes in thread cache freelists"), std::string::npos);
    // The environment changes these lines: 8388608 bytes is 8 MiB and replaces the 4 MiB default,
    // and TCMALLOC_AGGRESSIVE_DECOMMIT=0 gives a decommit value of 0.
    EXPECT_NE(stats->body.find(bound), std::string::npos) << stats->body;
    EXPECT_NE(stats->body.find(decommit), std::string::npos) << stats->body;
    // Each case stops its agent before the next one starts on a new port.
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(seconds(10)), 0) << agent.Stderr();
  }
}

TEST_F(AgentTest, EachStartAppendsOneLineToFatalLog) {
  const std::string config = WriteConfig();
  // Each run must add exactly one line, so after run n the file holds n newlines.
  for (int run = 1; run <= 2; ++run) {
    test::Process agent({kAgent, "-c", config}, dir_.path());
    ASSERT_TRUE(agent.WaitForStdout("[main] start agent success\n", seconds(20)));
    // The test polls, since the line may reach the file after the start message is printed.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          std::string text = core::ToString(dir_.file("log/fatal.log")).value_or("");
          return std::count(text.begin(), text.end(), '\n') == run;
        },
        seconds(5)));
    agent.Signal(SIGTERM);
    ASSERT_EQ(agent.Wait(seconds(10)), 0);
  }
  std::string text = core::ToString(dir_.file("log/fatal.log")).value_or("");
  // The file begins with the start-time text, and the count of two shows the second run appended
  // instead of overwriting.
  EXPECT_EQ(text.rfind("agent start time: ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

}  // namespace
