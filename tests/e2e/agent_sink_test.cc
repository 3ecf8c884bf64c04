// agent-sink, the peer of the end-to-end tests: registration in a real ZooKeeper,
// values printed as JSON lines, told failures and Invalid counts, heartbeat answers
// from a file, and a clean stop that removes its instance nodes.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "core/file.h"
#include "core/log.h"
#include "delivery/grpc_pool.h"
#include "delivery/third_part.h"
#include "delivery/transfer_client.h"
#include "name_node.pb.h"
#include "naming/name_container.h"
#include "naming/name_service.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/zk_server.h"
#include "telvanor3.grpc.pb.h"

namespace {

using std::chrono::seconds;

const std::string kSink = test::BinaryDir() + "/agent-sink";

// Values differ in tags and value: value i is 0.5 + i with tag k=i. With n = 2, the second value
// is Tags k=1 and Value 1.5, which is the JSON line the first test waits for.
std::vector<metrics::MetricValue> Values(int n) {
  std::vector<metrics::MetricValue> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(
        {"sys.host.test", "10.9.8.7", "k=" + std::to_string(i), 0.5 + i, 1700000000, "gauge", 60});
  }
  return out;
}

class AgentSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sets the global configuration, the logger and the connection caches that delivery::Update
    // and ThirdPartUpload use, before any test calls them.
    auto config = std::make_shared<core::GlobalConfig>();
    config->ip.Set("10.9.8.7");
    config->transfer.timeout = 5;
    config->transfer.token.assign("1234567890");
    core::SetConfig(config);
    EXPECT_TRUE(core::InitLogger(dir_.file("log"), "agent_", ".log", 50, "DEBUG").ok());
    delivery::InitGrpcCaches();
  }

  // Waits for the sink's port file; 0 when it never appears.
  int SinkPort(const std::string& port_file) {
    // Polls for up to 20 s; an empty or unreadable file keeps it waiting. A port of 0 is returned
    // when none appears, and the callers assert that it is positive.
    int port = 0;
    test::WaitUntil(
        [&] {
          auto text = core::ToTrimString(port_file);
          if (text.ok() && !text->empty()) port = std::stoi(*text);
          return port > 0;
        },
        std::chrono::seconds(20));
    return port;
  }

  void UseSink(int port) {
    auto node = std::make_shared<naming::NameNodeContent>();
    node->set_ip("127.0.0.1");
    node->set_port(static_cast<uint32_t>(port));
    // Makes the sink the only transfer instance, replacing earlier ones. It then drops every
    // pooled connection, so the next call dials this sink and does not reuse a connection to an
    // earlier one.
    naming::GetNameContainer().SetNameBatch(naming::kTransferNs, {"/sink/transfer/1"}, {node});
    std::vector<std::string> addrs;
    for (const auto& [addr, n] : delivery::GGrpcCache().GetConnNums()) addrs.push_back(addr);
    delivery::GGrpcCache().ClearConn(addrs);
  }

  test::TempDir dir_;
};

TEST_F(AgentSinkTest, RegistersPrintsFailsOnRequestAndLeavesOnStop) {
  absl::StatusOr<test::ZkServer*> zk = test::SharedZkServer();
  ASSERT_TRUE(zk.ok()) << zk.status();
  const std::string zk_hosts = (*zk)->connect_string();
  // UniquePath gives this run its own paths on the shared ZooKeeper server, so instances from
  // other tests do not show up here.
  const std::string transfer_path = test::UniquePath("transfer") + "/svc";
  const std::string hbs_path = test::UniquePath("heartbeat");
  const std::string hbs = dir_.file("hbs.json");
  std::ofstream(hbs) << R"({"MonitorPorts":[22,8080],
      "MonitorProcesses":[{"ProcessName":"sshd","ProcessType":1}],
      "MonitorItems":[{"Id":7,"Frequency":30,"ScriptName":"disk.sh","MetricName":"app.disk"}],
      "KlogConfs":[{"Id":1,"Name":"oom","Content":"Out of memory","ShortName":"oom"}]})";
  const std::string fail = dir_.file("fail");
  test::Process sink({kSink, "--zk", zk_hosts, "--register", transfer_path, "--register", hbs_path,
                      "--port-file", dir_.file("port"), "--hbs-file", hbs, "--fail-file=" + fail},
                     dir_.path());
  const int port = SinkPort(dir_.file("port"));
  ASSERT_GT(port, 0) << sink.Stderr();
  // The port file appears once the sink listens, but registration can finish later. The test waits
  // for the registered line of the last path before looking the instances up.
  ASSERT_TRUE(sink.WaitForStderr("registered " + hbs_path + "/", seconds(20))) << sink.Stderr();

  // The agent's name service finds one instance under each path (missing parents
  // were created), at the sink's address.
  naming::InitListNameService(
      zk_hosts, {{naming::kTransferNs, transfer_path}, {naming::kHeartbeatNs, hbs_path}});
  for (const char* name : {naming::kTransferNs, naming::kHeartbeatNs}) {
    auto nodes = naming::GetNameContainer().GetNameBatch(name);
    ASSERT_TRUE(nodes.ok()) << name << ": " << nodes.status();
    ASSERT_EQ(nodes->size(), 1u) << name;
    EXPECT_EQ((*nodes)[0].ip(), "127.0.0.1");
    EXPECT_EQ((*nodes)[0].port(), static_cast<uint32_t>(port));
  }
  // Drops any pooled connection to the sink's address, so the Update calls below open a new one.
  delivery::GGrpcCache().ClearConn({"127.0.0.1:" + std::to_string(port)});

  // Values arrive as JSON lines.
  ASSERT_TRUE(delivery::Update(Values(2), 0).ok());
  EXPECT_TRUE(sink.WaitForStdout(
      R"({"Metric":"sys.host.test","Endpoint":"10.9.8.7","Tags":"k=1","Value":1.5,)"
      R"("Timestamp":1700000000,"MetricType":"gauge","Frequency":60})"
      "\n",
      seconds(10)))
      << sink.Stdout();

  // While the fail file exists every call fails.
  std::ofstream(fail) << "";
  // While the fail file exists, Update returns kUnavailable. Once the file is removed, the next
  // call succeeds without restarting the sink.
  absl::Status st = delivery::Update(Values(1), 0);
  EXPECT_EQ(st.code(), absl::StatusCode::kUnavailable);
  ::unlink(fail.c_str());
  EXPECT_TRUE(delivery::Update(Values(1), 0).ok());

  // Heartbeat answers come from the file.
  auto channel =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  // The stub talks to the sink's HeartBeater service over its own channel, outside the connection
  // pool.
  auto stub = telvanor3::HeartBeater::NewStub(channel);
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + seconds(5));
    telvanor3::MonitorItemsRequest req;
    req.set_ip("10.9.8.7");
    req.set_sessionid("s-9");
    telvanor3::MonitorItemsResponse resp;
    ASSERT_TRUE(stub->MonitorItems(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.monitorports_size(), 2);
    EXPECT_EQ(resp.monitorports(1), 8080u);
    ASSERT_EQ(resp.monitorprocesses_size(), 1);
    EXPECT_EQ(resp.monitorprocesses(0).processname(), "sshd");
    ASSERT_EQ(resp.monitoritems_size(), 1);
    EXPECT_EQ(resp.monitoritems(0).scriptname(), "disk.sh");
    EXPECT_EQ(resp.monitoritems(0).frequency(), 30);
    // The answer repeats the session id from the request.
    EXPECT_EQ(resp.sessionid(), "s-9");
  }
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + seconds(5));
    telvanor3::KernelLogConfRequest req;
    telvanor3::KernelLogConfResponse resp;
    ASSERT_TRUE(stub->KernelLogConf(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.klogconfs_size(), 1);
    EXPECT_EQ(resp.klogconfs(0).content(), "Out of memory");
  }
  {
    // A broken answers file fails the call instead of answering nothing.
    std::ofstream(hbs) << R"({"MonitorPorts":["x"]})";
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + seconds(5));
    telvanor3::MonitorItemsRequest req;
    telvanor3::MonitorItemsResponse resp;
    // The broken file is written after the earlier calls were answered, and this call already
    // fails with INTERNAL, so the sink reads the file again for each call.
    EXPECT_EQ(stub->MonitorItems(&ctx, req, &resp).error_code(), grpc::StatusCode::INTERNAL);
  }

  // A stop ends the session: the instances are gone at once.
  sink.Signal(SIGTERM);
  EXPECT_EQ(sink.Wait(seconds(10)), 0);
  auto admin = test::ZkAdmin::Connect(zk_hosts);
  ASSERT_TRUE(admin.ok()) << admin.status();
  // Each registered path must have no children right after the sink exits: the instance nodes
  // under it are gone.
  for (const std::string& path : {transfer_path, hbs_path}) {
    auto children = (*admin)->Children(path);
    ASSERT_TRUE(children.ok()) << path;
    EXPECT_TRUE(children->empty()) << path;
  }
}

TEST_F(AgentSinkTest, AnswersInvalidCounts) {
  // These two sinks run without ZooKeeper: one reports every value invalid, the other exactly one.
  test::Process all({kSink, "--port-file", dir_.file("port_all"), "--invalid", "all"}, dir_.path());
  test::Process one({kSink, "--port-file", dir_.file("port_one"), "--invalid=1"}, dir_.path());
  const int port_all = SinkPort(dir_.file("port_all"));
  const int port_one = SinkPort(dir_.file("port_one"));
  ASSERT_GT(port_all, 0);
  ASSERT_GT(port_one, 0);

  telvanor3::TransferRequest req;
  req.set_token("1234567890");
  delivery::FillMetricValues(Values(3), &req);
  UseSink(port_all);
  // When Invalid equals the total, the upload fails with a message giving both counts, 3 and 3.
  delivery::UploadOutcome out = delivery::ThirdPartUpload(req, 0);
  EXPECT_EQ(out.status.message(), "points total:3,invalid num:3");
  UseSink(port_one);
  out = delivery::ThirdPartUpload(req, 0);
  EXPECT_TRUE(out.status.ok());
  // With one of three values invalid the upload succeeds, and the table reports Valid as 3 - 1 =
  // 2.
  EXPECT_EQ(std::get<int64_t>(out.table.at("Valid")), 2);
}

TEST_F(AgentSinkTest, SummaryCountsPerMetric) {
  test::Process sink({kSink, "--port-file", dir_.file("port"), "--summary"}, dir_.path());
  const int port = SinkPort(dir_.file("port"));
  ASSERT_GT(port, 0);
  UseSink(port);
  ASSERT_TRUE(delivery::Update(Values(3), 0).ok());
  // With --summary the sink prints counts instead of values: one total line, and one right-aligned
  // count per metric name.
  EXPECT_TRUE(sink.WaitForStdout("agent-sink: 3 values in 1 requests\n", seconds(10)))
      << sink.Stdout();
  EXPECT_NE(sink.Stdout().find("         3  sys.host.test\n"), std::string::npos);
  // No JSON value object is printed in this mode.
  EXPECT_EQ(sink.Stdout().find("{\"Metric\""), std::string::npos);
}

TEST_F(AgentSinkTest, CommandLine) {
  test::Process help({kSink, "--help"}, dir_.path());
  EXPECT_EQ(help.Wait(seconds(10)), 0);
  EXPECT_NE(help.Stdout().find("--fail-file PATH"), std::string::npos);
  test::Process bad({kSink, "--bogus"}, dir_.path());
  // An unknown option exits with status 2 and names the option on stderr.
  EXPECT_EQ(bad.Wait(seconds(10)), 2);
  EXPECT_NE(bad.Stderr().find("unknown option --bogus"), std::string::npos);
  test::Process no_zk({kSink, "--register", "/t3/transfer"}, dir_.path());
  // --register without --zk is also rejected with status 2, with a message saying what is missing.
  EXPECT_EQ(no_zk.Wait(seconds(10)), 2);
  EXPECT_NE(no_zk.Stderr().find("--register needs --zk"), std::string::npos);
}

}  // namespace
