/*
 * Totals apparent sizes of a tree by a recursive lstat walk that shares one set of (device, inode)
 * pairs and one running total across the recursion. ApparentSize first checks that the top exists,
 * because Walk treats a missing path as removed meanwhile and returns OK.
 */
#include "host/du.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "core/file.h"

namespace host {
namespace {

using InodeSet = std::set<std::pair<dev_t, ino_t>>;

absl::Status Walk(const std::string& path, InodeSet& seen, uint64_t& total) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return absl::OkStatus();  // removed meanwhile
    return core::ErrnoError("lstat", path, errno);
  }
  // du counts a hard-linked file (and any directory) once.
  if ((S_ISDIR(st.st_mode) || st.st_nlink > 1) && !seen.emplace(st.st_dev, st.st_ino).second) {
    return absl::OkStatus();
  }
  total += static_cast<uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return absl::OkStatus();
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return absl::OkStatus();
    return core::ErrnoError("open", path, errno);
  }
  std::vector<std::string> children;
  while (true) {
    // errno is reset so that the end of the directory (null with errno 0) can be told from a read
    // error.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    children.push_back(path + (path.ends_with('/') ? "" : "/") + e->d_name);
  }
  // errno is saved before closedir can change it.
  const int err = errno;
  ::closedir(d);
  if (err != 0) return core::ErrnoError("readdir", path, err);
  // Children are walked only after the directory is closed, so the walk holds no directory handle
  // while it recurses, whatever the depth.
  for (const std::string& child : children) {
    if (absl::Status s = Walk(child, seen, total); !s.ok()) return s;
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<uint64_t> ApparentSize(const std::string& path) {
  InodeSet seen;
  uint64_t total = 0;
  struct stat st {};
  // The top itself must be there: du fails on a missing argument.
  if (::lstat(path.c_str(), &st) != 0) return core::ErrnoError("lstat", path, errno);
  if (absl::Status s = Walk(path, seen, total); !s.ok()) return s;
  return total;
}

}  // namespace host
