// The native readers against the pipelines they replace, on this host: each case
// sets up its own loopback sockets, processes and directories, then requires the
// same answer from both. Other programs on the host may open or close sockets and
// processes between the two readings, so a comparison that differs is taken again
// a few times before it fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "collect/process_stat_update.h"
#include "core/cmd.h"
#include "core/file.h"
#include "core/text.h"
#include "host/du.h"
#include "host/net_sockets.h"
#include "host/pgrep.h"
#include "host/process.h"
#include "host/ps_aux.h"
#include "host/ss.h"
#include "host/top.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace host {
namespace {

// How many times a comparison is retried before it fails.
constexpr int kTries = 20;

std::string RunTool(const std::vector<std::string>& argv) {
  // Only stdout is kept, and each command gets at most 10 seconds.
  core::CmdResult r = core::GetCmdRunner().Run({argv, false}, std::chrono::seconds(10));
  return r.out;
}
// Runs through sh -c, so pipelines and quoting in the line work.
std::string Shell(const std::string& line) { return RunTool({"sh", "-c", line}); }

// Compares native() with pipeline() until they agree, at most kTries times; the
// native reading is taken before and after the pipeline, and either may match.
template <typename T>
void ExpectSame(const std::string& what, std::function<T()> native, std::function<T()> pipeline) {
  T before{}, piped{}, after{};
  for (int i = 0; i < kTries; ++i) {
    before = native();
    piped = pipeline();
    after = native();
    // The pipeline's reading is bracketed by two native ones, so a change made by another program
    // between them still lets one of the two match.
    if (piped == before || piped == after) return;
  }
  ADD_FAILURE() << what << ": the native reader and the pipeline kept differing";
}

// A loopback socket of its own: `type` on 127.0.0.1 or ::1, port chosen by the kernel.
class Sock {
 public:
  // Binding to port 0 lets the kernel choose a free port. A failure here is only reported with
  // EXPECT, and the test goes on.
  Sock(int family, int type) : fd_(::socket(family, type, 0)), family_(family) {
    EXPECT_GE(fd_, 0);
    sockaddr_storage ss{};
    socklen_t len = Loopback(0, ss);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len), 0);
  }
  ~Sock() { ::close(fd_); }
  Sock(const Sock&) = delete;
  Sock& operator=(const Sock&) = delete;

  int fd() const { return fd_; }
  // Reads back the kernel-chosen port with getsockname, picking the port field that matches the
  // family.
  uint16_t port() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    return ntohs(family_ == AF_INET ? reinterpret_cast<sockaddr_in&>(ss).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(ss).sin6_port);
  }
  void Connect(uint16_t port) {
    sockaddr_storage ss{};
    socklen_t len = Loopback(port, ss);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len), 0);
  }

 private:
  // Fills ss with the loopback address of this socket's family and returns the length that bind
  // and connect need.
  socklen_t Loopback(uint16_t port, sockaddr_storage& ss) const {
    if (family_ == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(ss);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      return sizeof a;
    }
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    return sizeof a;
  }
  int fd_;
  int family_;
};

TEST(NativeDiffTest, PortCountsMatchThePortPipeline) {
  Sock listen4(AF_INET, SOCK_STREAM), listen6(AF_INET6, SOCK_STREAM);
  ASSERT_EQ(::listen(listen4.fd(), 4), 0);
  ASSERT_EQ(::listen(listen6.fd(), 4), 0);
  Sock client4(AF_INET, SOCK_STREAM), client6(AF_INET6, SOCK_STREAM);
  client4.Connect(listen4.port());
  client6.Connect(listen6.port());
  const int accepted4 = ::accept(listen4.fd(), nullptr, nullptr);
  const int accepted6 = ::accept(listen6.fd(), nullptr, nullptr);
  // The UDP cases cover both families and one connected datagram socket.
  Sock udp4(AF_INET, SOCK_DGRAM), udp6(AF_INET6, SOCK_DGRAM), connected(AF_INET, SOCK_DGRAM);
  connected.Connect(udp4.port());
  Sock bound_only(AF_INET, SOCK_STREAM);  // ss lists no TCP socket that never listened

  for (uint32_t port : {uint32_t{listen4.port()}, uint32_t{listen6.port()},
                        uint32_t{client4.port()}, uint32_t{client6.port()},
                        uint32_t{udp4.port()}, uint32_t{udp6.port()}, uint32_t{connected.port()},
                        uint32_t{bound_only.port()}}) {
    ExpectSame<int64_t>(
        "port " + std::to_string(port),
        [&] { return CountLocalPort(ReadSockets("/").value_or(SocketDump{}), port); },
        [&] { return static_cast<int64_t>(ParsePortCount(Shell(PortPipeline(port)))); });
  }
  // The listener and the socket it accepted share the same local port, so the count is 2; the
  // client's local port is a different one.
  EXPECT_EQ(CountLocalPort(ReadSockets("/").value(), listen4.port()), 2);  // listener, accepted
  ::close(accepted4);
  ::close(accepted6);
}

TEST(NativeDiffTest, TcpStateCountsMatchTheSummaryPipeline) {
  Sock listen4(AF_INET, SOCK_STREAM);
  ASSERT_EQ(::listen(listen4.fd(), 4), 0);
  Sock client(AF_INET, SOCK_STREAM), closing(AF_INET, SOCK_STREAM);
  client.Connect(listen4.port());
  closing.Connect(listen4.port());
  const int a1 = ::accept(listen4.fd(), nullptr, nullptr);
  const int a2 = ::accept(listen4.fd(), nullptr, nullptr);
  ::shutdown(closing.fd(), SHUT_WR);  // the accepting end goes to CLOSE-WAIT
  using Counts = std::map<std::string, int64_t>;
  ExpectSame<Counts>(
      "TCP states", [] { return TcpStateCounts(ReadSockets("/").value_or(SocketDump{})); },
      [] {
        Counts counts;
        // The summary pipeline prints lines of a state name and a count; any line without exactly
        // two words is skipped.
        core::ForEachLine(Shell(std::string(kSocketSummaryPipeline)), [&](std::string_view l) {
          std::vector<std::string_view> f = core::Fields(l);
          if (f.size() == 2) counts[std::string(f[0])] = std::stoll(std::string(f[1]));
          return true;
        });
        return counts;
      });
  ::close(a1);
  ::close(a2);
}

// A copy of /bin/sleep under `path`, running for a minute at most.
class Sleeper {
 public:
  // Copies sleep under the given path, so the process's command line starts with that path, blanks
  // and brackets included.
  Sleeper(const std::string& path, const std::string& out_dir) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file("/bin/sleep", path);
    proc_ = std::make_unique<test::Process>(std::vector<std::string>{path, "60"}, out_dir);
    EXPECT_TRUE(proc_->started());
    // Until the exec has happened, the child still shows the test's command line.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          // The constructor waits until /proc/<pid>/cmdline shows the path, which means the exec
          // has happened.
          return core::ToString("/proc/" + std::to_string(pid()) + "/cmdline")
                     .value_or("")
                     .starts_with(path);
        },
        std::chrono::seconds(5)));
  }
  // Kills the process and waits for it, so it is gone when the object goes out of scope.
  ~Sleeper() {
    proc_->Signal(SIGKILL);
    proc_->Wait(std::chrono::seconds(5));
  }
  int32_t pid() const { return static_cast<int32_t>(proc_->pid()); }

 private:
  std::unique_ptr<test::Process> proc_;
};

// Returns the fields of the first line whose second column is pid, which is where ps aux puts the
// PID; returning found.empty() stops the scan at the first match.
std::vector<std::string_view> LineOf(std::string_view text, int32_t pid) {
  std::vector<std::string_view> found;
  core::ForEachLine(text, [&](std::string_view line) {
    std::vector<std::string_view> f = core::Fields(line);
    if (f.size() > 1 && f[1] == std::to_string(pid)) found = f;
    return found.empty();
  });
  return found;
}

TEST(NativeDiffTest, PsLinesMatchPs) {
  test::TempDir dir;
  const std::string name = "my [odd] sleep (copy)";
  Sleeper sleeper(dir.file(name), dir.path());
  auto native = [] { return PsAuxText("/", core::NowUnix()).value_or(""); };
  auto ps = [] { return Shell("ps aux"); };
  // The pids the CPU-table loop picks, for names that hit the command (with blanks
  // and brackets), a kernel thread's bracketed name, and a directory part.
  const collect::MonitorProcessList names = {
      {name, 1}, {"[kthreadd]", 1}, {"sleep (copy) 60", 2}, {dir.path(), 1}};
  ExpectSame<std::vector<int32_t>>(
      "picked pids", [&] { return collect::PsPids(native(), names); },
      [&] { return collect::PsPids(ps(), names); });
  // With only the odd name to match, native picks exactly the sleeper's pid.
  EXPECT_EQ(collect::PsPids(native(), {{name, 1}}), std::vector<int32_t>{sleeper.pid()});
  // Every column of a still process's line, and of a kernel thread's.
  for (int32_t pid : {sleeper.pid(), 2}) {
    ExpectSame<std::vector<std::string>>(
        "the line of " + std::to_string(pid),
        [&] {
          const std::string text = native();
          std::vector<std::string_view> f = LineOf(text, pid);
          return std::vector<std::string>(f.begin(), f.end());
        },
        [&] {
          const std::string text = ps();
          std::vector<std::string_view> f = LineOf(text, pid);
          return std::vector<std::string>(f.begin(), f.end());
        });
  }
}

TEST(NativeDiffTest, FdEntriesMatchTheListingPipeline) {
  test::TempDir dir;
  int32_t ended = 0;
  {
    // This Sleeper is destroyed at the end of the block, so ended holds the pid of a process that
    // has already exited.
    Sleeper gone(dir.file("gone"), dir.path());
    ended = gone.pid();
  }
  Sleeper sleeper(dir.file("sleeper"), dir.path());
  for (int32_t pid : {sleeper.pid(), ended}) {
    absl::StatusOr<int64_t> n = CountFdEntries("/", pid);
    const int64_t native = n.ok() ? *n : 0;  // an ended process: the listing prints 0
    // The listing pipeline prints the count followed by a newline.
    EXPECT_EQ(std::to_string(native) + "\n", Shell(FdCountPipeline(std::to_string(pid)))) << pid;
  }
}

TEST(NativeDiffTest, FullCommandMatchesPgrep) {
  test::TempDir dir;
  const std::string path = dir.file("agent-update/bin/agent-update");
  Sleeper first(path, dir.path());
  // pgrep prints one pid per line, and this collects them in order.
  auto pgrep = [](const std::string& text) {
    std::vector<int32_t> pids;
    core::ForEachLine(RunTool({"pgrep", "-f", text}), [&](std::string_view l) {
      pids.push_back(std::stoi(std::string(l)));
      return true;
    });
    return pids;
  };
  for (const std::string& text : {path, std::string("kthreadd"), dir.file("none")}) {
    ExpectSame<std::vector<int32_t>>(
        text, [&] { return FindByFullCommand("/", text).value_or(std::vector<int32_t>{-1}); },
        [&] { return pgrep(text); });
  }
  EXPECT_EQ(FindByFullCommand("/", path).value(), std::vector<int32_t>{first.pid()});
}

TEST(NativeDiffTest, ApparentSizeMatchesDu) {
  using Setup = std::function<void(const std::string&)>;
  auto file = [](const std::string& path, size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  };
  struct Case {
    const char* name;
    Setup setup;
  } cases[] = {
      {"empty", [](const std::string&) {}},
      {"flat files", [&](const std::string& d) {
         // Five MiB and a small file, named like timestamps.
         file(d + "/1700000000", 5 << 20);
         file(d + "/1700000060", 1234);
       }},
      {"nested directories", [&](const std::string& d) {
         std::filesystem::create_directories(d + "/a/b/c");
         file(d + "/a/x", 10);
         file(d + "/a/b/c/y", 70000);
       }},
      {"hard links and a symbolic link", [&](const std::string& d) {
         file(d + "/f", 9999);
         std::filesystem::create_hard_link(d + "/f", d + "/g");
         std::filesystem::create_directories(d + "/sub");
         std::filesystem::create_hard_link(d + "/f", d + "/sub/h");
         // du -b counts only the link's own bytes and each hard-linked inode once, and the native
         // size has to agree.
         std::filesystem::create_symlink("/bin/sleep", d + "/link");
       }},
      {"sparse file", [](const std::string& d) {
         std::ofstream(d + "/sparse", std::ios::binary) << "x";
         // The file is mostly a hole: its apparent size is 10 MiB, far more than the blocks it
         // uses.
         std::filesystem::resize_file(d + "/sparse", 10 << 20);
       }},
  };
  for (const Case& c : cases) {
    test::TempDir base;
    // The blank in the directory name checks that the path is quoted for the shell.
    const std::string dir = base.file("spool dir");
    std::filesystem::create_directories(dir);
    c.setup(dir);
    const std::string out = Shell("du -b " + core::ShellQuote(dir));
    // du prints one line per directory with the top directory last, and that line's first field is
    // the total in bytes.
    std::vector<std::string_view> lines = core::Split(core::TrimSpace(out), '\n');
    std::vector<std::string_view> last = core::Fields(lines.back());
    ASSERT_FALSE(last.empty()) << c.name;
    EXPECT_EQ(std::to_string(ApparentSize(dir).value_or(0)), last[0]) << c.name;
  }
}

}  // namespace
}  // namespace host
