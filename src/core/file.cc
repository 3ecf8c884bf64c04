/*
 * Thin wrappers over POSIX calls for stat, directory listing and creation, whole-file reads and
 * line reads. Failures become absl statuses, several built by ErrnoError as "<op> <path>: <errno
 * text>". Each function that opens a descriptor or directory closes it before returning.
 */
#include "core/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace core {

bool IsExist(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

absl::Status ErrnoError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(err);
  return absl::InternalError(text);
}

absl::StatusOr<std::vector<std::string>> ListDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return ErrnoError("open", dir, errno);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  // readdir gives no set order, so the names are sorted for a stable result.
  std::sort(names.begin(), names.end());
  return names;
}

absl::Status MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return absl::InvalidArgumentError("mkdir : empty path");
  // Creates each prefix that ends before a slash, then the whole path; searching from index 1
  // skips a leading slash. For "/a/b" it makes "/a", then finds no slash after index 2, makes
  // "/a/b" and the loop ends.
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string partial = dir.substr(0, slash);
    // EEXIST passes for parents that already exist, but a file at the name gives it too; the stat
    // below catches that case.
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      return ErrnoError("mkdir", partial, errno);
    }
    if (slash == std::string::npos) break;
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return ErrnoError("stat", dir, errno);
  if (!S_ISDIR(st.st_mode)) return ErrnoError("mkdir", dir, ENOTDIR);
  return absl::OkStatus();
}

absl::StatusOr<std::string> ToString(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Every open failure is reported as NotFound, whatever errno says.
  if (fd < 0) return absl::NotFoundError("open " + path + ": " + std::strerror(errno));
  std::string out;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      return absl::InternalError("read " + path + ": " + std::strerror(err));
    }
  }
  ::close(fd);
  return out;
}

absl::StatusOr<std::string> ToTrimString(const std::string& path) {
  auto text = ToString(path);
  if (!text.ok()) return text.status();
  return std::string(TrimSpace(*text));
}

absl::StatusOr<std::string> LineReader::ReadLine() {
  char* buf = nullptr;
  size_t cap = 0;
  // Cleared so that end of input, which sets no errno, can be told apart from a read error below.
  errno = 0;
  // getline grows its buffer to hold the whole line, NUL bytes included.
  ssize_t n = ::getline(&buf, &cap, file_);
  if (n < 0) {
    int err = errno;
    std::free(buf);
    if (std::ferror(file_) && err != 0) return absl::InternalError(std::strerror(err));
    return absl::OutOfRangeError("EOF");
  }
  std::string line(buf, static_cast<size_t>(n));
  std::free(buf);
  // Strips "\n" and then one "\r": "a\r\n" gives "a", and a last line "a\r" without a line feed
  // gives "a" too.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace core
