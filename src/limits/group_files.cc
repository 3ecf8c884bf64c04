/*
 * Writes a whole text into one group file with open, write and close, so each group file holds
 * exactly the given value.
 */
#include "limits/group_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file.h"

namespace limits {

absl::Status WriteText(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return core::ErrnoError("open", path, errno);
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    // An interrupted write is retried with the same remaining text.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because the following close may overwrite it.
      const int err = errno;
      absl::Status st = core::ErrnoError("write", path, err);
      ::close(fd);
      if (err == EBUSY) return absl::UnavailableError(st.message());
      return st;
    }
    // A partial write only drops what was written, and the loop sends the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return core::ErrnoError("close", path, errno);
  return absl::OkStatus();
}

}  // namespace limits
