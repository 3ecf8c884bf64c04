#include "control/clean_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/log.h"

namespace control {
namespace {

constexpr int64_t kMinRetentionSeconds = 3600;
constexpr int64_t kDefaultLogSizeMiB = 50;  // what the logger uses for 0 or less
// Digits of the date between the prefix and the rotation index of a log name.
constexpr size_t kDateDigits = 8;

absl::StatusOr<std::string> AbsoluteDir(const std::string& dir) {
  std::filesystem::path p(dir);
  if (p.is_relative()) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return core::ErrnoError("getwd", dir, errno);
    p = std::filesystem::path(cwd) / p;
  }
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The decimal number a signed text gives, 0 when it is none.
int64_t NumberOr0(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return v;
}

// The number of a log file's name: its text before the first "." without the
// prefix and the eight-digit date, which for the rotating names leaves the rotation
// index whatever the prefix's length. A shorter text gives 0, like any text that is
// not a number, so the file still takes part (and goes first when the count is over).
int64_t FileNumber(std::string_view name, size_t prefix_size) {
  const std::string_view stem = name.substr(0, name.find('.'));
  const size_t start = prefix_size + kDateDigits;
  if (stem.size() < start) return 0;
  return NumberOr0(stem.substr(start));
}

void RemoveLog(const std::string& path) {
  if (::unlink(path.c_str()) == 0) {
    INFOF("[cron][CleanLog] remove log %s success", path);
  } else {
    ERRORF("[cron][CleanLog] remove log %s failed: %s", path,
           core::ErrnoError("remove", path, errno).message());
  }
}

struct NumberedLog {
  std::string path;
  int64_t number;
};

}  // namespace

void cleanLog(core::GlobalConfig& config) {
  const core::LogConfig& log = config.log;
  if (log.logprefix.empty()) return;
  int64_t retention = log.logretention.Get();
  if (retention < kMinRetentionSeconds) {
    retention = kMinRetentionSeconds;
    config.log.logretention.Set(retention);
  }
  absl::StatusOr<std::string> dir = AbsoluteDir(log.logdir);
  if (!dir.ok()) {
    ERROR("[cron][CleanLog] can not get absolute path of log", dir.status());
    return;
  }
  absl::StatusOr<std::vector<std::string>> names = core::ListDirNames(*dir);
  if (!names.ok()) {
    ERROR("[cron][CleanLog] read log dir failed:", names.status());
    return;
  }
  const int64_t size = log.logsize > 0 ? log.logsize : kDefaultLogSizeMiB;
  const int64_t keep = log.logtotalsize / size;
  const auto now = core::Now();
  const auto max_age = std::chrono::seconds(retention);
  std::vector<NumberedLog> recorded;
  for (const std::string& name : *names) {
    if (name.rfind(log.logprefix, 0) != 0) continue;
    const std::string path = *dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - modified > max_age) {
      RemoveLog(path);
      continue;
    }
    recorded.push_back({path, FileNumber(name, log.logprefix.size())});
  }
  if (static_cast<int64_t>(recorded.size()) <= keep) return;
  int64_t largest = 0;
  for (const NumberedLog& f : recorded) largest = std::max(largest, f.number);
  for (const NumberedLog& f : recorded) {
    // Wide arithmetic: the numbers come from file names and may be anything.
    if (static_cast<__int128>(largest) - f.number > keep) RemoveLog(f.path);
  }
}

void cleanLog() { cleanLog(*core::Config()); }

void CleanLog() {
  do {
    cleanLog();
  } while (core::SleepFor(std::chrono::seconds(kCleanLogEverySeconds)));
}

}  // namespace control
