#include "collect/kernel_log_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "core/file.h"
#include "core/log.h"

namespace collect {
namespace {

std::string_view TrimLineFeeds(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

void LogScanError(std::string_view error) {
  ERRORF("[sys][klog][filescaneof] scanner err: %s", error);
}

// Calls `fn(line, number)` for every line of the file until it returns true (and
// then gives that line's number) or the scan ends (then 0). `keep` tells whether
// the scan needs the lines' text; a count does not.
int64_t ScanLines(const std::string& path, bool keep,
                  const std::function<bool(std::string_view)>& fn, int64_t* lines) {
  *lines = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LogScanError(std::string(core::ErrnoError("open", path, errno).message()));
    return 0;
  }
  std::string line;
  size_t length = 0;  // of the current line, also when its text is not kept
  char buf[64 * 1024];
  int64_t found = 0;
  bool ended = false;
  auto finish_line = [&]() {
    ++*lines;
    if (fn(line)) {
      found = *lines;
      ended = true;
    }
    line.clear();
    length = 0;
  };
  while (!ended) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LogScanError(std::string(core::ErrnoError("read", path, errno).message()));
      break;
    }
    if (n == 0) {
      if (length > 0) finish_line();  // a last line without line feed
      break;
    }
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty() && !ended) {
      const size_t nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      length += piece.size();
      if (length > kScanLineLimit) {
        LogScanError("line longer than " + std::to_string(kScanLineLimit) + " bytes in " + path);
        ended = true;
        break;
      }
      if (keep) line.append(piece);
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      finish_line();
    }
  }
  ::close(fd);
  return found;
}

}  // namespace

std::string KernelRecordPath(std::string_view dir) {
  // The logger's own default directory: an unset log directory must not put the
  // file at the root of the file system.
  if (dir.empty()) dir = "log";
  return std::string(dir) + "/kernel.record";
}

absl::StatusOr<std::string> ReadKernelRecord(const std::string& path) {
  absl::StatusOr<std::string> text = core::ToString(path);
  if (!text.ok()) {
    ERRORF("[sys][readOrWriteData] Read record file failed or empty file,error: %v\n",
           text.status());
  } else if (text->empty()) {
    ERRORF("[sys][readOrWriteData] Read record file failed or empty file,error: %v\n", "<nil>");
  }
  return text;
}

absl::Status WriteKernelRecord(const std::string& path, std::string_view line) {
  // Written over the old text and then cut to length rather than opened with
  // O_TRUNC: ext4 flushes a file truncated to zero on its close, which at thousands
  // of lines a second made the rewrite cost more than all the rest of a line's work.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return core::ErrnoError("open", path, errno);
  absl::Status st;
  off_t at = 0;
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t n = ::pwrite(fd, rest.data(), rest.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      st = core::ErrnoError("write", path, n < 0 ? errno : EIO);
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  if (st.ok() && ::ftruncate(fd, static_cast<off_t>(line.size())) != 0) {
    st = core::ErrnoError("truncate", path, errno);
  }
  if (::close(fd) != 0 && st.ok()) st = core::ErrnoError("close", path, errno);
  if (!st.ok()) ERRORF("[sys][WriteDataToFile]Write data to file failed,error: %v\n", st);
  return st;
}

int64_t CountFileLines(const std::string& path) {
  int64_t lines = 0;
  ScanLines(path, false, [](std::string_view) { return false; }, &lines);
  return lines;
}

int64_t FindFileLine(const std::string& path, std::string_view text) {
  const std::string_view wanted = TrimLineFeeds(text);
  int64_t lines = 0;
  return ScanLines(
      path, true, [&](std::string_view line) { return TrimLineFeeds(line) == wanted; }, &lines);
}

}  // namespace collect
