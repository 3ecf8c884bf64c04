/*
 * Debug routes under /debug/pprof/, with paths laid out like Go's pprof handlers, returned by
 * ProfilerRoutes as a list for an engine to register. Profile runs the gperftools CPU profiler for
 * the requested time in the request's own thread, writes to a temporary file and answers with its
 * bytes. Heap reads tcmalloc's sample or statistics when built with AGENT_WITH_TCMALLOC and
 * answers 501 otherwise. Cmdline and the goroutine route read /proc, Symbol asks the dynamic
 * linker, and the block, threadcreate, trace and mutex routes always answer 501 with a reason.
 */
#include "api/pprof.h"

#include <dlfcn.h>
#include <gperftools/profiler.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/engine.h"
#include "core/clock.h"
#include "core/file.h"
#include "host/tasks.h"

#ifdef AGENT_WITH_TCMALLOC
#include <gperftools/malloc_extension.h>
#endif

namespace api {
namespace {

constexpr char kBinaryType[] = "application/octet-stream";
// Used when no seconds parameter is given; an explicit value has no upper bound, and the request
// holds its worker thread for that long.
constexpr int64_t kDefaultProfileSeconds = 30;

void Index(const httplib::Request&, httplib::Response& res) {
  // Plain text, not HTML; it lists the routes ProfilerRoutes registers.
  res.set_content(
      "/debug/pprof/\n"
      "\n"
      "profile      CPU profile; ?seconds=N (default 30), gperftools format\n"
      "heap         heap sample of tcmalloc; ?debug=1: the allocator's statistics\n"
      "goroutine    the process's threads and their states\n"
      "cmdline      the command line, arguments separated by NUL\n"
      "symbol       symbol look-up: POST addresses joined by '+'\n"
      "block, mutex, threadcreate, trace: not available in this program\n",
      kTextType);
}

void NotAvailable(httplib::Response& res, const char* reason) {
  // A 501 tells the client the route exists but this build or program cannot produce the data.
  res.status = 501;
  res.set_content(std::string(reason) + "\n", kTextType);
}

void Profile(const httplib::Request& req, httplib::Response& res) {
  int64_t seconds = kDefaultProfileSeconds;
  if (req.has_param("seconds")) {
    const std::string v = req.get_param_value("seconds");
    // The whole value must parse and be positive: "10" profiles for 10 seconds, while "10s", "0",
    // "-5" or an out-of-range number answer 400.
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    if (ec != std::errc() || p != v.data() + v.size() || seconds <= 0) {
      res.status = 400;
      res.set_content("invalid seconds: " + v + "\n", kTextType);
      return;
    }
  }
  // mkstemp replaces the XXXXXX in place, so path must be a writable array; the descriptor is
  // closed at once because ProfilerStart takes the file by name.
  char path[] = "/tmp/agent-cpu-profile-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    res.status = 500;
    res.set_content("could not create the profile file\n", kTextType);
    return;
  }
  close(fd);
  if (!ProfilerStart(path)) {
    // The empty file is removed before answering, just as it is on the success path.
    unlink(path);
    res.status = 500;
    res.set_content("could not enable CPU profiling: a profile is already running\n", kTextType);
    return;
  }
  // The handler sleeps for the whole duration, so the answer starts only after that many seconds
  // have passed.
  core::SleepFor(std::chrono::seconds(seconds));
  ProfilerStop();
  absl::StatusOr<std::string> bytes = core::ToString(path);
  // Unlinked whether or not the read succeeded, so no profile file is left in /tmp after the
  // answer.
  unlink(path);
  if (!bytes.ok()) {
    res.status = 500;
    res.set_content(std::string(bytes.status().message()) + "\n", kTextType);
    return;
  }
  // Served as a download named profile, the binary format the profiler wrote.
  res.set_header("Content-Disposition", "attachment; filename=\"profile\"");
  res.set_content(std::move(*bytes), kBinaryType);
}

// The heap sample in pprof's format; with "debug=1", the allocator's own statistics
// as text instead (bytes in use by the program beside the bytes its caches and free
// lists keep, which tells a leak from memory the allocator holds on to), then
// "<property>: <value>" lines: live bytes, heap size, the thread caches' total and
// bound, and whether freed pages go back to the system at once.
void Heap(const httplib::Request& req, httplib::Response& res) {
#ifdef AGENT_WITH_TCMALLOC
  if (req.has_param("debug") && req.get_param_value("debug") != "0") {
    // A 64 KiB buffer: statistics longer than that are cut off, and strnlen trims the unused zero
    // bytes back to the written length.
    std::string stats(64 * 1024, '\0');
    MallocExtension::instance()->GetStats(stats.data(), static_cast<int>(stats.size()));
    stats.resize(strnlen(stats.data(), stats.size()));
    stats += "\n";
    for (const char* name : {"generic.current_allocated_bytes", "generic.heap_size",
                             "tcmalloc.current_total_thread_cache_bytes",
                             "tcmalloc.max_total_thread_cache_bytes",
                             "tcmalloc.aggressive_memory_decommit"}) {
      size_t value = 0;
      // A property the allocator does not report is left out rather than printed as 0.
      if (MallocExtension::instance()->GetNumericProperty(name, &value)) {
        stats += std::string(name) + ": " + std::to_string(value) + "\n";
      }
    }
    res.set_content(std::move(stats), kTextType);
    return;
  }
  std::string sample;
  MallocExtension::instance()->GetHeapSample(&sample);
  res.set_content(std::move(sample), kTextType);
#else
  (void)req;
  NotAvailable(res, "heap profile not available: this build does not use tcmalloc");
#endif
}

void Cmdline(const httplib::Request&, httplib::Response& res) {
  // An unreadable file gives an empty body rather than an error. Only the trailing NUL is dropped,
  // so "agent\0-c\0x\0" becomes "agent\0-c\0x".
  std::string args = core::ToString("/proc/self/cmdline").value_or("");
  if (!args.empty() && args.back() == '\0') args.pop_back();
  res.set_content(std::move(args), kTextType);
}

// GET: how many symbols can be looked up (any positive count means "some"). POST:
// the body lists addresses as hexadecimal numbers joined by '+'; each one found is
// answered by a line "0x<addr> <symbol>".
void Symbol(const httplib::Request& req, httplib::Response& res) {
  // Any method other than POST gets the fixed count 1, which only signals that look-up is
  // available.
  if (req.method != "POST") {
    res.set_content("num_symbols: 1\n", kTextType);
    return;
  }
  std::string out;
  std::string_view rest = req.body;
  // Splits on '+'. A trailing '+' or an empty item yields nothing, so "0x4005d0+junk+" tries
  // 4005d0, skips junk, then stops.
  while (!rest.empty()) {
    const size_t plus = rest.find('+');
    std::string_view item = rest.substr(0, plus);
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    if (item.starts_with("0x") || item.starts_with("0X")) item.remove_prefix(2);
    uintptr_t addr = 0;
    auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), addr, 16);
    // Items that do not parse are skipped silently, so an address gets a line only if it parses
    // and resolves.
    if (ec != std::errc() || p != item.data() + item.size()) continue;
    Dl_info info{};
    // dladdr knows only dynamically exported symbols, so addresses in static functions or unnamed
    // code get no line.
    if (dladdr(reinterpret_cast<void*>(addr), &info) == 0 || info.dli_sname == nullptr) continue;
    char line[64];
    // Printed in lowercase hex without padding: an input of 0X4005D0 is answered as 0x4005d0.
    std::snprintf(line, sizeof line, "0x%" PRIxPTR " ", addr);
    out += line;
    out += info.dli_sname;
    out += '\n';
  }
  res.set_content(std::move(out), kTextType);
}

// One line per thread of the process: id, name, state and the kernel function it
// waits in. User-space stacks of other threads cannot be taken safely from here.
void Threads(const httplib::Request&, httplib::Response& res) {
  std::string out;
  std::vector<std::string> tids;
  const char* op = "";
  if (host::ForEachNumbered("/proc/self/task", op,
                            [&](const char* tid) { tids.emplace_back(tid); }) != 0) {
    res.status = 500;
    res.set_content("could not list /proc/self/task\n", kTextType);
    return;
  }
  // The count comes first, so a reader can compare it with the per-thread lines that follow.
  out += "threads: " + std::to_string(tids.size()) + "\n\n";
  for (const std::string& tid : tids) {
    const std::string base = "/proc/self/task/" + tid + "/";
    std::string name = core::ToTrimString(base + "comm").value_or("?");
    std::string wchan = core::ToTrimString(base + "wchan").value_or("");
    std::string state = "?";
    if (auto stat = core::ToString(base + "stat"); stat.ok()) {
      // "tid (comm) S ...": the state follows the last ')'.
      if (size_t close = stat->rfind(')'); close != std::string::npos && close + 2 < stat->size()) {
        state = stat->substr(close + 2, 1);
      }
    }
    out += "thread " + tid + " [" + name + "] state " + state;
    // A wchan of 0 means the thread is not waiting in the kernel, so no wait is printed then.
    if (!wchan.empty() && wchan != "0") out += " wait " + wchan;
    out += '\n';
  }
  res.set_content(std::move(out), kTextType);
}

}  // namespace

std::vector<Route> ProfilerRoutes() {
  // Symbol is registered for both GET and POST so its method check can answer each one
  // differently.
  return {
      {"GET", "/debug/pprof/", Index},
      {"GET", "/debug/pprof/heap", Heap},
      {"GET", "/debug/pprof/block",
       [](const httplib::Request&, httplib::Response& res) {
         NotAvailable(res, "block profile not available: native threads keep no blocking record");
       }},
      {"GET", "/debug/pprof/threadcreate",
       [](const httplib::Request&, httplib::Response& res) {
         NotAvailable(res,
                      "threadcreate profile not available: native threads keep no creation "
                      "record");
       }},
      {"GET", "/debug/pprof/cmdline", Cmdline},
      {"GET", "/debug/pprof/profile", Profile},
      {"GET", "/debug/pprof/trace",
       [](const httplib::Request&, httplib::Response& res) {
         NotAvailable(res, "execution trace not available: no runtime tracer in a native program");
       }},
      {"GET", "/debug/pprof/mutex",
       [](const httplib::Request&, httplib::Response& res) {
         NotAvailable(res, "mutex profile not available: native locks keep no contention record");
       }},
      {"GET", "/debug/pprof/symbol", Symbol},
      {"POST", "/debug/pprof/symbol", Symbol},
      {"GET", "/debug/pprof/goroutine", Threads},
  };
}

}  // namespace api
