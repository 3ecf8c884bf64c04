// The profiler routes: CPU profile over the clock seam, one at a time; symbol
// look-up; command line; threads; the kinds a native program has not.
#include "api/pprof.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <zlib.h>

#include <future>

#include "api/http_fixture.h"
#include "support/test_clock.h"

namespace {


// Each of these kinds answers 501 with a body that starts with its own name, or with "execution
// trace" for trace. The last check makes the body exactly one line by finding its only newline at
// the very end.
TEST(HttpProfilerTest, KindsWithoutANativeFormAnswer501WithOneLine) {
  test::EngineServer server(api::ProfilerRoutes());
  httplib::Client c = server.Client();
  for (const char* kind : {"block", "mutex", "trace", "threadcreate"}) {
    auto r = c.Get((std::string("/debug/pprof/") + kind).c_str());
    ASSERT_TRUE(r) << kind;
    EXPECT_EQ(r->status, 501) << kind;
    EXPECT_TRUE(r->body.starts_with(std::string(kind == std::string("trace") ? "execution trace" : kind)))
        << r->body;
    EXPECT_EQ(r->body.find('\n'), r->body.size() - 1) << r->body;
  }
}

// A manual TestClock holds the first profile inside its sleep, so the second request arrives while
// it runs and is refused with 500 "already running". Advancing the clock by the asked 2 s then
// releases the first, which must have slept exactly once for exactly 2 s.
TEST(HttpProfilerTest, CpuProfileSleepsTheAskedSecondsAndRunsOneAtATime) {
  test::TestClock clock(test::TestClock::Mode::kManual);
  test::EngineServer server(api::ProfilerRoutes());
  auto first = std::async(std::launch::async, [&server] {
    return server.Client().Get("/debug/pprof/profile?seconds=2");
  });
  // Waits until the first handler is sleeping on the clock, so the second request surely overlaps
  // it.
  ASSERT_TRUE(clock.WaitForSleepers(1, std::chrono::seconds(10)));
  auto second = server.Client().Get("/debug/pprof/profile?seconds=1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 500);
  EXPECT_NE(second->body.find("already running"), std::string::npos) << second->body;
  clock.Advance(std::chrono::seconds(2));
  auto r = first.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
  // gperftools' CPU profile opens with the header words 0, 3, 0 (64-bit slots).
  ASSERT_GE(r->body.size(), 5 * sizeof(uint64_t));
  // Reads the header as 64-bit words; the size check above keeps these reads inside the body.
  const uint64_t* words = reinterpret_cast<const uint64_t*>(r->body.data());
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 3u);
  ASSERT_EQ(clock.sleeps().size(), 1u);
  EXPECT_EQ(clock.sleeps()[0], std::chrono::seconds(2));
}

// Zero, negative, non-numeric and unit-suffixed seconds are all answered with 400.
TEST(HttpProfilerTest, CpuProfileRefusesABadSecondsValue) {
  test::EngineServer server(api::ProfilerRoutes());
  httplib::Client c = server.Client();
  for (const char* v : {"0", "-1", "x", "2s"}) {
    auto r = c.Get((std::string("/debug/pprof/profile?seconds=") + v).c_str());
    ASSERT_TRUE(r) << v;
    EXPECT_EQ(r->status, 400) << v;
  }
}

// GET reports num_symbols: 1. A POSTed list of addresses joined by + answers a line only for those
// it can name, so +0x1 and zz produce nothing.
TEST(HttpProfilerTest, SymbolNamesKnownAddressesAndSkipsOthers) {
  test::EngineServer server(api::ProfilerRoutes());
  httplib::Client c = server.Client();
  auto get = c.Get("/debug/pprof/symbol");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "num_symbols: 1\n");
  char addr[32];
  // A function of a shared library: its dynamic symbol table names it.
  std::snprintf(addr, sizeof addr, "%#lx", reinterpret_cast<unsigned long>(&zlibVersion));
  auto post = c.Post("/debug/pprof/symbol", std::string(addr) + "+0x1+zz", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, std::string(addr) + " zlibVersion\n");
}

// cmdline names the test binary, and goroutine lists threads, among them one whose id is this
// process's pid (the main thread on Linux). The index mentions profile.
TEST(HttpProfilerTest, CmdlineThreadsAndIndex) {
  test::EngineServer server(api::ProfilerRoutes());
  httplib::Client c = server.Client();
  auto cmd = c.Get("/debug/pprof/cmdline");
  ASSERT_TRUE(cmd);
  EXPECT_NE(cmd->body.find("unit_tests"), std::string::npos) << cmd->body;
  auto threads = c.Get("/debug/pprof/goroutine");
  ASSERT_TRUE(threads);
  EXPECT_TRUE(threads->body.starts_with("threads: ")) << threads->body;
  EXPECT_NE(threads->body.find("thread " + std::to_string(getpid()) + " ["), std::string::npos);
  auto index = c.Get("/debug/pprof/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->body.find("profile"), std::string::npos);
  auto heap = c.Get("/debug/pprof/heap");
  ASSERT_TRUE(heap);
  // A build with tcmalloc answers its sample; the sanitizer build, which cannot use
  // tcmalloc, says so.
  if (heap->status == 501) {
    EXPECT_NE(heap->body.find("tcmalloc"), std::string::npos);
  } else {
    EXPECT_EQ(heap->status, 200);
    EXPECT_NE(heap->body.find("heap"), std::string::npos) << heap->body.substr(0, 200);
  }
}

}  // namespace
