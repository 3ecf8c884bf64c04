#include "limits/kernel_release.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/text.h"
#include "host/number.h"

namespace limits {
namespace {

std::mutex release_mu;
std::string& ReleaseSlot() {
  static auto* release = new std::string();
  return *release;
}

// The number of words per /proc/diskstats line on this kernel.
size_t DiskstatsWords(const KernelVersion& v) {
  if (v.Major < 4 || (v.Major == 4 && v.Minor <= 17)) return 14;
  if ((v.Major == 4 && v.Minor >= 18) || (v.Major == 5 && v.Minor <= 4)) return 18;
  return 20;
}

}  // namespace

bool KernelVersion::Compare(size_t size) const {
  if (size == DiskstatsWords(*this)) return true;
  ERRORF("[util][KernelVersion][Compare] compare kernel version got false, version: %s, size: %d",
         core::Sprintf("%d.%d", Major, Minor), size);
  return false;
}

absl::StatusOr<std::string> UnameRelease() {
  struct utsname u;
  if (::uname(&u) != 0) return absl::InternalError(std::strerror(errno));
  return std::string(u.release, ::strnlen(u.release, sizeof u.release));
}

void SetReleaseVersion(std::string release) {
  std::lock_guard lock(release_mu);
  ReleaseSlot() = std::move(release);
}

std::string ReleaseVersion() {
  std::lock_guard lock(release_mu);
  return ReleaseSlot();
}

absl::StatusOr<KernelVersion> GeneKernelVersion(const std::string& release) {
  std::vector<std::string_view> pieces = core::Split(release, '.');
  if (pieces.size() < 2) {
    ERRORF("[sys][CheckKernelRelease] InValid kernel version: %s, Parse failed when split\n",
           release);
    return absl::InvalidArgumentError("InValid kernel version: " + release);
  }
  KernelVersion v;
  absl::StatusOr<int64_t> major = host::ParseInt(pieces[0]);
  if (!major.ok() || *major < INT32_MIN || *major > INT32_MAX) {
    std::string why = major.ok() ? "value out of range" : std::string(major.status().message());
    return absl::InvalidArgumentError(
        core::Sprintf("parse major version: %s failed, err: %s", release, why));
  }
  absl::StatusOr<int64_t> minor = host::ParseInt(pieces[1]);
  if (!minor.ok() || *minor < INT32_MIN || *minor > INT32_MAX) {
    std::string why = minor.ok() ? "value out of range" : std::string(minor.status().message());
    return absl::InvalidArgumentError(
        core::Sprintf("parse minor version: %s failed, err: %s", release, why));
  }
  v.Major = static_cast<int>(*major);
  v.Minor = static_cast<int>(*minor);
  return v;
}

bool CheckKernelReleaseOf(const std::string& release, size_t size) {
  absl::StatusOr<KernelVersion> v = GeneKernelVersion(release);
  if (!v.ok()) return false;
  return v->Compare(size);
}

bool CheckKernelRelease(size_t size) { return CheckKernelReleaseOf(ReleaseVersion(), size); }

}  // namespace limits
