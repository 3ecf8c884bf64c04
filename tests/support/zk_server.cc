/*
 * Runs a real ZooKeeper server for tests as a java child under a shell watchdog, with its config,
 * data and log in a new temporary directory. Start picks a port, writes zoo.cfg and waits until
 * the "srvr" command answers; Stop ends the process group, and the destructor also removes the
 * directory. SharedZkServer starts one server on first use, and a gtest environment deletes it
 * when the run ends. ZkAdmin wraps one synchronous client session to create, set, list and delete
 * nodes.
 */
#define THREADED  // declares the synchronous calls of the C library
#include "support/zk_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zookeeper/zookeeper.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "absl/synchronization/mutex.h"
#include "naming/name_node.h"

extern char** environ;

namespace test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kJava[] = "/usr/bin/java";
constexpr char kServerJar[] = "/usr/share/java/zookeeper.jar";  // its manifest names the rest
constexpr char kLogBinding[] = "/usr/share/java/slf4j-simple.jar";
constexpr auto kStartWait = std::chrono::seconds(30);
constexpr auto kStopWait = std::chrono::seconds(10);

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// True when the server on `port` serves requests: its "srvr" command answers with
// its statistics rather than "not currently serving requests".
bool Answers(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // One-second send and receive timeouts stop a server that accepts but never answers from
  // stalling the start loop.
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, "srvr", 4, MSG_NOSIGNAL) == 4) {
    char buf[512];
    // Reads until the server closes the connection, stopping once about 4096 bytes have arrived.
    while (reply.size() < 4096) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return reply.rfind("Zookeeper version", 0) == 0;
}

std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

std::string ZkText(int rc) { return std::string("zk: ") + zerror(rc); }

}  // namespace

absl::StatusOr<uint16_t> FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return absl::InternalError(Errno("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding port 0 lets the kernel choose a free port, which getsockname reads back. The socket is
  // closed before returning, so the port is known to be free only at that moment.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::string err = Errno("bind");
    ::close(fd);
    return absl::InternalError(err);
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string UniquePath(std::string_view name) {
  static std::atomic<int> counter{0};
  // For example, pid 4321, third call and name "svc" give "/t4321_3_svc", so different tests and
  // parallel runs get distinct node paths.
  return "/t" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" +
         std::string(name);
}

absl::StatusOr<std::unique_ptr<ZkServer>> ZkServer::Start(uint16_t port) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zk_test_XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return absl::InternalError(Errno("mkdtemp"));
  absl::Status last;
  // A port found free can be taken by someone else before the server binds it.
  for (int attempt = 0; attempt < (port ? 1 : 3); ++attempt) {
    absl::StatusOr<uint16_t> free = port ? absl::StatusOr<uint16_t>(port) : FreePort();
    if (!free.ok()) return free.status();
    // Every attempt uses the same directory, templ. The server object owns it only once it is
    // returned.
    std::unique_ptr<ZkServer> server(new ZkServer(templ, *free));
    last = server->Launch();
    if (last.ok()) return server;
    server->Stop();
    server->dir_.clear();  // the directory is kept for the next attempt
  }
  std::filesystem::remove_all(templ);
  return last;
}

ZkServer::~ZkServer() {
  Stop();
  // dir_ is empty after a failed attempt in Start, which then removes the directory itself.
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string ZkServer::connect_string() const { return "127.0.0.1:" + std::to_string(port_); }

absl::Status ZkServer::Launch() {
  const std::string cfg = dir_ + "/zoo.cfg";
  const std::string log = dir_ + "/server.log";
  {
    // create_directories leaves an existing directory as it is, so a Restart keeps the data of the
    // earlier run.
    std::filesystem::create_directories(dir_ + "/data");
    std::ofstream out(cfg, std::ios::trunc);
    // The srvr whitelist enables the very command Answers sends, and clientPortAddress keeps the
    // server on loopback, where Answers and connect_string look for it.
    out << "tickTime=500\n"
        << "dataDir=" << dir_ << "/data\n"
        << "clientPort=" << port_ << "\n"
        << "clientPortAddress=127.0.0.1\n"
        << "maxClientCnxns=0\n"
        << "admin.enableServer=false\n"
        << "4lw.commands.whitelist=srvr\n"
        << "preAllocSize=1024\n"
        << "forceSync=no\n";
    // The stream closes at the end of this block, which flushes zoo.cfg before java is started.
    if (!out) return absl::InternalError("cannot write " + cfg);
  }
  std::string classpath = kServerJar;
  if (::access(kLogBinding, R_OK) == 0) {
    classpath += ':';
    classpath += kLogBinding;
  }

  // The shell starts java and waits on its standard input; when the write end
  // closes (the test process ended or Stop), it ends java.
  const char* script =
      "\"$@\" </dev/null & pid=$!\n"
      "trap 'kill -TERM $pid 2>/dev/null; wait $pid; exit 0' TERM INT\n"
      "while read -r _; do :; done\n"
      "kill -TERM $pid 2>/dev/null; wait $pid\n";
  // "zk-watchdog" becomes $0 of the script, so "$@" is java followed by all its arguments.
  std::vector<std::string> args = {"/bin/sh",
                                   "-c",
                                   script,
                                   "zk-watchdog",
                                   kJava,
                                   "-Xms32m",
                                   "-Xmx256m",
                                   "-XX:+UseSerialGC",
                                   "-XX:TieredStopAtLevel=1",
                                   "-XX:-UsePerfData",
                                   "-Xshare:auto",
                                   "-Djava.net.preferIPv4Stack=true",
                                   "-Dzookeeper.admin.enableServer=false",
                                   "-Dorg.slf4j.simpleLogger.defaultLogLevel=warn",
                                   "-cp",
                                   classpath,
                                   "org.apache.zookeeper.server.ZooKeeperServerMain",
                                   cfg};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipefd[2];
  // Both pipe ends close on exec. The adddup2 below gives the child a copy at fd 0 without that
  // flag, so only the shell holds the read end and no other child inherits the write end.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return absl::InternalError(Errno("pipe2"));
  // Opened for append, so each Launch, including one from Restart, adds to the same server.log.
  int logfd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logfd < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return absl::InternalError(Errno("open server.log"));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, logfd, 1);
  posix_spawn_file_actions_adddup2(&actions, logfd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The shell leads a group of its own with java inside it, so kill(-pid_) reaches both.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipefd[0]);
  ::close(logfd);
  // The parent has already dropped its read end and the log fd whether or not the spawn worked;
  // only the write end is kept, as watchdog_fd_.
  if (rc != 0) {
    ::close(pipefd[1]);
    return absl::InternalError(std::string("posix_spawn: ") + std::strerror(rc));
  }
  pid_ = pid;
  watchdog_fd_ = pipefd[1];

  auto deadline = Clock::now() + kStartWait;
  while (Clock::now() < deadline) {
    // Polls every 50 ms for up to 30 s, until the server answers or the shell has been reaped.
    if (Answers(port_)) return absl::OkStatus();
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ::close(watchdog_fd_);
      watchdog_fd_ = -1;
      return absl::InternalError("zookeeper server ended at start:\n" + Tail(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return absl::DeadlineExceededError("zookeeper server did not serve within 30 s:\n" + Tail(log));
}

void ZkServer::Stop() {
  if (pid_ <= 0) return;
  ::close(watchdog_fd_);
  // Dropping the write end ends the shell's read loop. The SIGTERM to the group also reaches java
  // directly, and the shell's trap waits for java before it exits.
  watchdog_fd_ = -1;
  ::kill(-pid_, SIGTERM);
  // Waits up to 10 s in 20 ms steps, then kills the group outright and reaps the shell.
  auto deadline = Clock::now() + kStopWait;
  int status = 0;
  while (Clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

absl::Status ZkServer::Restart() {
  // Uses the same directory, port and data directory as before.
  Stop();
  return Launch();
}

namespace {

ABSL_CONST_INIT absl::Mutex shared_mu(absl::kConstInit);
ZkServer* shared_server ABSL_GUARDED_BY(shared_mu) = nullptr;

// Stops the shared server when the test run ends.
class SharedServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    absl::MutexLock lock(&shared_mu);
    delete shared_server;
    shared_server = nullptr;
  }
};

// Registered during static initialization, so gtest calls TearDown after all tests. gtest owns the
// environment object.
[[maybe_unused]] ::testing::Environment* const shared_env =
    ::testing::AddGlobalTestEnvironment(new SharedServerEnvironment);

}  // namespace

absl::StatusOr<ZkServer*> SharedZkServer() {
  absl::MutexLock lock(&shared_mu);
  // The first caller starts the server while holding the lock, so other callers wait for it
  // instead of starting a second one. A failed start leaves shared_server null, and the next call
  // tries again.
  if (shared_server == nullptr) {
    absl::StatusOr<std::unique_ptr<ZkServer>> server = ZkServer::Start();
    if (!server.ok()) return server.status();
    shared_server = server->release();
  }
  return shared_server;
}

// ---- ZkAdmin ----

absl::StatusOr<std::unique_ptr<ZkAdmin>> ZkAdmin::Connect(const std::string& connect_string) {
  // Passes no watcher and a 10000 ms session timeout. The client connects in the background, so
  // the state is polled every 10 ms for up to 10 s.
  zhandle_t* zh = zookeeper_init(connect_string.c_str(), nullptr, 10000, nullptr, nullptr, 0);
  if (zh == nullptr) return absl::InternalError(Errno("zookeeper_init"));
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (zoo_state(zh) != ZOO_CONNECTED_STATE) {
    if (Clock::now() >= deadline) {
      zookeeper_close(zh);
      return absl::DeadlineExceededError("no ZooKeeper session within 10 s at " + connect_string);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unique_ptr<ZkAdmin>(new ZkAdmin(zh));
}

ZkAdmin::~ZkAdmin() { zookeeper_close(zh_); }

absl::Status ZkAdmin::Create(const std::string& path, std::string_view data, bool ephemeral) {
  // Creates each ancestor first, with no data: for "/a/b/c" it makes "/a" and "/a/b", accepting
  // any that exist, then the node itself.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    int rc = zoo_create(zh_, parent.c_str(), nullptr, -1, &ZOO_OPEN_ACL_UNSAFE, 0, nullptr, 0);
    if (rc != ZOK && rc != ZNODEEXISTS) return absl::InternalError(ZkText(rc) + " " + parent);
  }
  // Only the leaf can be ephemeral; the ancestors are always persistent, and unlike them an
  // existing leaf is an error.
  int rc = zoo_create(zh_, path.c_str(), data.data(), static_cast<int>(data.size()),
                      &ZOO_OPEN_ACL_UNSAFE, ephemeral ? ZOO_EPHEMERAL : 0, nullptr, 0);
  if (rc != ZOK) return absl::InternalError(ZkText(rc) + " " + path);
  return absl::OkStatus();
}

absl::Status ZkAdmin::Set(const std::string& path, std::string_view data) {
  int rc = zoo_set(zh_, path.c_str(), data.data(), static_cast<int>(data.size()), -1);
  if (rc != ZOK) return absl::InternalError(ZkText(rc) + " " + path);
  return absl::OkStatus();
}

void ZkAdmin::CollectTree(const std::string& path, std::vector<std::string>* out) {
  absl::StatusOr<std::vector<std::string>> children = Children(path);
  if (children.ok()) {
    // Children are visited before the node itself is appended, so "/a" with child "b" yields
    // "/a/b", then "/a". A node whose children cannot be listed is appended alone.
    for (const std::string& child : *children) CollectTree(path + "/" + child, out);
  }
  out->push_back(path);
}

absl::Status ZkAdmin::Delete(const std::string& path) {
  if (!Exists(path)) return absl::OkStatus();
  std::vector<std::string> tree;  // children before their parents
  CollectTree(path, &tree);
  std::vector<zoo_op_t> ops(tree.size());
  std::vector<zoo_op_result_t> results(tree.size());
  for (size_t i = 0; i < tree.size(); ++i) zoo_delete_op_init(&ops[i], tree[i].c_str(), -1);
  // A single multi request, so the subtree is deleted as a whole or not at all.
  int rc = zoo_multi(zh_, static_cast<int>(ops.size()), ops.data(), results.data());
  if (rc != ZOK) return absl::InternalError(ZkText(rc) + " " + path);
  return absl::OkStatus();
}

absl::StatusOr<std::vector<std::string>> ZkAdmin::Children(const std::string& path) {
  String_vector sv{};
  int rc = zoo_get_children(zh_, path.c_str(), 0, &sv);
  if (rc != ZOK) return absl::InternalError(ZkText(rc) + " " + path);
  std::vector<std::string> out;
  for (int32_t i = 0; i < sv.count; ++i) out.emplace_back(sv.data[i]);
  deallocate_String_vector(&sv);
  return out;
}

bool ZkAdmin::Exists(const std::string& path) {
  // Any error, not only a missing node, reads as false.
  return zoo_exists(zh_, path.c_str(), 0, nullptr) == ZOK;
}

absl::Status CreateInstanceNode(ZkAdmin& zk, const std::string& service_path,
                                const std::string& child, const std::string& ip, uint32_t port,
                                bool ephemeral) {
  return zk.Create(service_path + "/" + child, naming::EncodeNameNode(ip, port), ephemeral);
}

}  // namespace test
