#include "limits/group_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace limits {
namespace {

absl::Status Errno(std::string_view op, const std::string& path) {
  return absl::InternalError(std::string(op) + " " + path + ": " + std::strerror(errno));
}

}  // namespace

absl::Status MakeDirs(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return absl::OkStatus();
    errno = ENOTDIR;
    return Errno("mkdir", dir);
  }
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (absl::Status st2 = MakeDirs(dir.substr(0, slash)); !st2.ok()) return st2;
  }
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return Errno("mkdir", dir);
  return absl::OkStatus();
}

absl::Status WriteText(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Errno("open", path);
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      absl::Status st = Errno("write", path);
      ::close(fd);
      return st;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return Errno("close", path);
  return absl::OkStatus();
}

}  // namespace limits
