/*
 * Names, opens and writes the agent's rotating log files. Open scans the directory for today's
 * files, continues the most recently modified one or starts its next index when it is over the
 * size limit, and Switch opens that name. WriteBatch then buffers lines into few writes, reopens
 * when today's name is missing, and every 100th line advances to the next index once the file has
 * reached the limit. Dates come from the local time zone.
 */
#include "core/log_rotate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/file.h"
#include "fmt/format.h"
#include "re2/re2.h"

namespace core {
namespace {

std::tm LocalDate(SystemTime now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm;
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string TodayLogPrefix(std::string_view dir, std::string_view prefix, SystemTime now) {
  std::tm tm = LocalDate(now);
  // Month and day are zero-padded: dir "log", prefix "agent_" on 2 January 2024 gives
  // "log/agent_20240102".
  return fmt::format("{}/{}{}{:02d}{:02d}", dir, prefix, tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday);
}

std::string LogName(std::string_view dir, std::string_view prefix, std::string_view suffix, int idx,
                    SystemTime now) {
  return fmt::format("{}{}{}", TodayLogPrefix(dir, prefix, now), idx, suffix);
}

absl::StatusOr<int> ParseIdx(std::string_view name, std::string_view dir, std::string_view prefix,
                             std::string_view suffix) {
  // dir may occur anywhere in name, but dir plus one separator character is removed from the
  // front.
  if (!dir.empty()) {
    if (name.find(dir) == std::string_view::npos) {
      return absl::InvalidArgumentError("invalid log filename");
    }
    name.remove_prefix(std::min(name.size(), dir.size() + 1));
  }
  // Prefix and suffix go into the pattern unescaped. For "agent_2024010212.log" with suffix
  // ".log", the greedy group captures "12".
  RE2 re(fmt::format("{}[0-9]{{8}}(.*){}", prefix, suffix));
  std::string idx_text;
  if (!re.ok() || !RE2::PartialMatch(name, re, &idx_text)) {
    return absl::InvalidArgumentError("parse idx failed: invalid format");
  }
  int32_t idx = 0;
  auto [end, ec] = std::from_chars(idx_text.data(), idx_text.data() + idx_text.size(), idx);
  // The whole captured text must be a number: "12x" or an empty capture is refused.
  if (ec != std::errc() || end != idx_text.data() + idx_text.size()) {
    return absl::InvalidArgumentError("parse idx failed: invalid index \"" + idx_text + "\"");
  }
  return idx;
}

RotateFile::RotateFile(std::string dir, std::string prefix, std::string suffix, int64_t size_bytes,
                       int idx)
    : dir_(std::move(dir)),
      prefix_(std::move(prefix)),
      suffix_(std::move(suffix)),
      size_(size_bytes),
      idx_(idx) {}

RotateFile::~RotateFile() {
  if (fd_ >= 0) ::close(fd_);
}

absl::StatusOr<std::unique_ptr<RotateFile>> RotateFile::Open(std::string dir, std::string prefix,
                                                             std::string suffix,
                                                             int64_t size_bytes) {
  if (dir.empty()) dir.push_back('.');  // (assigning "." trips a false GCC 12 warning)
  // Without a trailing slash, names built below as dir + "/" + entry compare equal to today's
  // prefix.
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  SystemTime now = Now();
  const std::string today = TodayLogPrefix(dir, prefix, now);

  // Today's most recently modified file; on equal times the later one in name order.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string path = dir + "/" + e->d_name;
      // A plain prefix comparison, so any entry starting with today's prefix counts, including
      // other suffixes.
      if (path.compare(0, today.size(), today) == 0) names.push_back(std::move(path));
    }
    ::closedir(d);
  }
  // Sorted so that the >= below lets the later name win when modification times are equal.
  std::sort(names.begin(), names.end());
  const std::string* latest = nullptr;
  struct timespec latest_mtime {};
  off_t latest_size = 0;
  for (const std::string& path : names) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    bool newer =
        !latest || st.st_mtim.tv_sec > latest_mtime.tv_sec ||
        (st.st_mtim.tv_sec == latest_mtime.tv_sec && st.st_mtim.tv_nsec >= latest_mtime.tv_nsec);
    if (newer) {
      latest = &path;
      latest_mtime = st.st_mtim;
      latest_size = st.st_size;
    }
  }
  int idx = 0;
  if (latest) {
    // A name whose index cannot be parsed falls back to index 0. Example: index 1 modified last at
    // 60 MiB with a 50 MiB limit gives index 2.
    idx = ParseIdx(*latest, dir, prefix, suffix).value_or(0);
    if (latest_size > size_bytes) ++idx;
  }
  std::unique_ptr<RotateFile> file(
      new RotateFile(std::move(dir), std::move(prefix), std::move(suffix), size_bytes, idx));
  if (absl::Status s = file->Switch(); !s.ok()) return s;
  return file;
}

absl::Status RotateFile::Switch() {
  if (absl::Status s = MakeDirs(dir_, 0755); !s.ok()) return s;
  std::string path = LogName(dir_, prefix_, suffix_, idx_, Now());
  // O_APPEND continues an existing file at its end instead of overwriting it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return absl::InternalError("open " + path + ": " + std::strerror(errno));
  // The old descriptor is closed only after the new open succeeds, so a failed switch leaves
  // writing on the old file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = std::move(path);
  return absl::OkStatus();
}

void RotateFile::FlushBuffer() {
  std::string_view rest = buf_;
  while (!rest.empty()) {
    // A short write leaves the rest in the loop; EINTR retries; any other failure drops the
    // remaining bytes.
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // errors of individual writes are ignored
    rest.remove_prefix(static_cast<size_t>(n));
  }
  buf_.clear();
}

void RotateFile::WriteBatch(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  {
    std::string name = LogName(dir_, prefix_, suffix_, idx_, Now());
    struct stat st;
    // Switch keeps idx_, so a removed file is recreated under the same index, and after midnight
    // the new day's name starts at the current index.
    if (::stat(name.c_str(), &st) != 0) (void)Switch();
  }
  constexpr size_t kMaxBuffer = 256 * 1024;
  for (const std::string& line : lines) {
    ++cnt_;
    // cnt_ counts across batches. The buffer is written out first so fstat sees the true size; the
    // file may pass the limit by up to 99 lines.
    if (cnt_ % 100 == 0) {
      FlushBuffer();
      struct stat st;
      if (::fstat(fd_, &st) == 0 && st.st_size >= size_) {
        ++idx_;
        // The index is restored so the next check retries the same name.
        if (!Switch().ok()) --idx_;
      }
    }
    buf_ += line;
    // Caps the buffer at 256 KiB so a large batch is written in chunks.
    if (buf_.size() >= kMaxBuffer) FlushBuffer();
  }
  FlushBuffer();
}

}  // namespace core
