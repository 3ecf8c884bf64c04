// agent-sink: the local reference receiver for the agent (see --help).
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "sink_options.h"
#include "sink_service.h"
#include "zk_register.h"

namespace {

// Prefixes each line with the program name and writes it in a single fwrite call, so one message
// is not split across calls.
void Err(const std::string& line) {
  std::string out = "agent-sink: " + line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

std::string HostOf(const std::string& listen) {
  if (!listen.empty() && listen.front() == '[') return listen.substr(1, listen.find(']') - 1);
  return listen.substr(0, listen.rfind(':'));
}

// Registers under every --register path with a 15 s session and logs each node created. On failure
// it logs the reason and returns null, leaving the caller to exit or retry.
std::unique_ptr<sink::ZkRegistration> RegisterAll(const sink::Options& o, const std::string& ip,
                                                  int port) {
  auto reg = sink::ZkRegistration::Register(o.zk, o.register_paths, ip,
                                            static_cast<uint32_t>(port), std::chrono::seconds(15));
  if (!reg.ok()) {
    Err("registration failed: " + std::string(reg.status().message()));
    return nullptr;
  }
  for (const std::string& node : (*reg)->nodes()) Err("registered " + node);
  return *std::move(reg);
}

}  // namespace

int main(int argc, char** argv) {
  // A parse error exits with 2 after printing the help text to stderr, while --help prints it to
  // stdout and exits with 0.
  auto options = sink::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.ok()) {
    Err(std::string(options.status().message()));
    std::fputs(sink::HelpText().c_str(), stderr);
    return 2;
  }
  const sink::Options& o = *options;
  if (o.help) {
    std::fputs(sink::HelpText().c_str(), stdout);
    return 0;
  }

  // Signals are taken by sigtimedwait below; block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGQUIT);
  // New threads inherit this mask, so the gRPC threads and the summary thread never receive these
  // signals; the signals stay pending for sigtimedwait.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  sink::ValuePrinter printer(o.summary);
  sink::TransferSink transfer(o, printer);
  sink::HeartbeatSink heartbeat(o);
  int port = 0;
  grpc::ServerBuilder builder;
  // After BuildAndStart, `port` holds the bound port, so a request for port 0 yields the port
  // chosen. It stays 0 when binding failed, which the check below relies on.
  builder.AddListeningPort(o.listen, grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&transfer);
  builder.RegisterService(&heartbeat);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    Err("cannot serve on " + o.listen);
    return 1;
  }
  const std::string host = HostOf(o.listen);
  Err("serving on " + host + ":" + std::to_string(port));
  if (!o.port_file.empty()) {
    // Written whole under a temporary name, so a reader never sees half a number.
    const std::string tmp = o.port_file + ".tmp";
    std::ofstream(tmp) << port << "\n";
    if (std::rename(tmp.c_str(), o.port_file.c_str()) != 0) {
      Err("cannot write " + o.port_file);
      return 1;
    }
  }

  const std::string ip = o.advertise_ip.empty() ? host : o.advertise_ip;
  std::unique_ptr<sink::ZkRegistration> reg;
  if (!o.register_paths.empty()) {
    reg = RegisterAll(o, ip, port);
    // A failed first registration ends the program with 1; failures later on only lead to retries.
    if (!reg) return 1;
  }

  int sig = 0;
  while (true) {
    timespec one_second{1, 0};
    // Wakes at least once a second to check the ZooKeeper session. A timeout returns -1, so only a
    // real signal number ends the loop.
    sig = sigtimedwait(&stop_signals, nullptr, &one_second);
    if (sig > 0) break;
    if (reg && reg->Expired()) {
      Err("ZooKeeper session expired; registering again");
      reg.reset();
      reg = RegisterAll(o, ip, port);
    } else if (!reg && !o.register_paths.empty()) {
      reg = RegisterAll(o, ip, port);
    }
  }
  Err(std::string("stopping on ") + strsignal(sig));
  // The registration is dropped before serving stops. Shutdown gives calls in flight 2 s before
  // they are cancelled, and Wait returns once they have ended.
  reg.reset();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server->Wait();
  return 0;
}
