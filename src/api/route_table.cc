/*
 * Keeps one route list per engine in a process-wide table behind one mutex. AddRoute appends in
 * call order, and AddedRoutes hands out a copy.
 */
#include "api/route_table.h"

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace api {
namespace {

struct Tables {
  absl::Mutex mu;
  std::vector<Route> main ABSL_GUARDED_BY(mu);
  std::vector<Route> bare_metal ABSL_GUARDED_BY(mu);
};

Tables& GetTables() {
  // Allocated once and never freed, so the table is never destroyed at exit.
  static auto* tables = new Tables();
  return *tables;
}

}  // namespace

void AddRoute(Engine engine, Route route) {
  Tables& t = GetTables();
  absl::MutexLock lock(&t.mu);
  (engine == Engine::kMain ? t.main : t.bare_metal).push_back(std::move(route));
}

std::vector<Route> AddedRoutes(Engine engine) {
  Tables& t = GetTables();
  absl::MutexLock lock(&t.mu);
  // The copy is taken under the lock, so callers use it without holding the lock.
  return engine == Engine::kMain ? t.main : t.bare_metal;
}

void ClearAddedRoutesForTest() {
  Tables& t = GetTables();
  absl::MutexLock lock(&t.mu);
  t.main.clear();
  t.bare_metal.clear();
}

}  // namespace api
