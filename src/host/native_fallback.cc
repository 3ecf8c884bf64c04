/*
 * Keeps a process-wide set of the reader names that have already warned. NoteFallback inserts the
 * name under the mutex and logs outside it, at WARN for the first insert of a name and at DEBUG
 * after that.
 */
#include "host/native_fallback.h"

#include <set>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "core/log.h"

namespace host {
namespace {

struct Notices {
  absl::Mutex mu;
  std::set<std::string, std::less<>> warned ABSL_GUARDED_BY(mu);
};

Notices& GetNotices() {
  // Never freed, so it stays valid for calls made while the process exits.
  static Notices* notices = new Notices;
  return *notices;
}

}  // namespace

void NoteFallback(std::string_view reader, const absl::Status& error, std::string_view pipeline) {
  Notices& n = GetNotices();
  bool first = false;
  {
    absl::MutexLock lock(&n.mu);
    // emplace reports true only for the first insert of a name, so among concurrent callers
    // exactly one sees first.
    first = n.warned.emplace(reader).second;
  }
  // Logging happens after the lock is released, so a slow log write does not block other callers.
  if (first) {
    WARNF("[sys][%s] native reader failed: %s, running: %s", reader, error.message(), pipeline);
  } else {
    DEBUGF("[sys][%s] native reader failed: %s, running: %s", reader, error.message(), pipeline);
  }
}

void ResetFallbackNoticesForTest() {
  Notices& n = GetNotices();
  absl::MutexLock lock(&n.mu);
  n.warned.clear();
}

}  // namespace host
