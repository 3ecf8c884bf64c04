/*
 * Reads the kernel release through uname and keeps one process-wide copy behind a mutex:
 * SetReleaseVersion replaces it and ReleaseVersion returns a copy.
 */
#include "limits/kernel_release.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace limits {
namespace {

struct ReleaseRecord {
  absl::Mutex mu;
  std::string release ABSL_GUARDED_BY(mu);
};

ReleaseRecord& Record() {
  // Never destroyed, so readers stay valid during static destruction at exit.
  static auto* record = new ReleaseRecord();  // lives as long as the process
  return *record;
}

}  // namespace

absl::StatusOr<std::string> UnameRelease() {
  struct utsname u;
  if (::uname(&u) != 0) return absl::InternalError(std::strerror(errno));
  // strnlen keeps the copy inside the field even when it holds no NUL.
  return std::string(u.release, ::strnlen(u.release, sizeof u.release));
}

void SetReleaseVersion(std::string release) {
  ReleaseRecord& r = Record();
  absl::MutexLock lock(&r.mu);
  r.release = std::move(release);
}

std::string ReleaseVersion() {
  ReleaseRecord& r = Record();
  absl::MutexLock lock(&r.mu);
  return r.release;
}

}  // namespace limits
