#include "core/log.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace core {
namespace {

// The published agent log. Replaced loggers are stopped and kept in `retired` for
// the rest of the process, so a caller that loaded the old pointer just before a
// replacement never touches freed memory; reloads are rare, so this stays small.
std::atomic<Logger*> glogger{nullptr};
ABSL_CONST_INIT absl::Mutex init_mu(absl::kConstInit);
std::vector<std::unique_ptr<Logger>>& Retired() {
  static auto* retired = new std::vector<std::unique_ptr<Logger>>();
  return *retired;
}
std::atomic<bool> shut_down{false};

}  // namespace

int LevelFromWord(std::string_view word) {
  if (word == "DEBUG" || word == "debug") return 1;
  if (word == "INFO" || word == "info") return 2;
  if (word == "WARN" || word == "warn") return 3;
  if (word == "ERROR" || word == "error") return 4;
  return 2;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "[DEBUG]";
    case Level::kInfo:
      return "[INFO]";
    case Level::kWarn:
      return "[WARN]";
    case Level::kError:
      return "[ERROR]";
  }
  return "[INFO]";
}

std::string FormatLine(SystemTime now, Level level, std::string_view message) {
  using namespace std::chrono;
  auto since = now.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  int64_t micros = duration_cast<microseconds>(since - secs).count();
  if (micros < 0) micros += 1000000;
  // The date and time text only changes once a second: keep it per thread.
  thread_local int64_t cached_sec = INT64_MIN;
  thread_local char cached[32];
  if (secs.count() != cached_sec) {
    std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm;
    localtime_r(&t, &tm);
    std::strftime(cached, sizeof cached, "%Y-%m-%d %H:%M:%S", &tm);
    cached_sec = secs.count();
  }
  std::string line;
  line.reserve(40 + message.size());
  line += '[';
  line += cached;
  line += '.';
  line += fmt::format_int(micros).c_str();
  line += "] ";
  line += LevelName(level);
  line += message;
  if (!message.empty() && message.back() != '\n') line += '\n';
  return line;
}

Logger::Logger(std::unique_ptr<RotateFile> file) : file_(std::move(file)) {
  {
    absl::MutexLock lock(&mu_);
    path_ = file_->path();
    queue_.reserve(kQueueCapacity);
  }
  writer_ = std::thread([this] { WriterLoop(); });
}

Logger::~Logger() { Stop(); }

absl::StatusOr<std::unique_ptr<Logger>> Logger::NewRotate(const std::string& dir,
                                                          const std::string& prefix,
                                                          const std::string& suffix,
                                                          int64_t size_mib) {
  auto file = RotateFile::Open(dir, prefix, suffix, size_mib << 20);
  if (!file.ok()) return file.status();
  return std::unique_ptr<Logger>(new Logger(std::move(*file)));
}

bool Logger::Output(std::string&& line) {
  absl::MutexLock lock(&mu_);
  auto room = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return stopping_ || queue_.size() < kQueueCapacity;
  };
  mu_.Await(absl::Condition(&room));
  if (stopping_) return false;
  queue_.push_back(std::move(line));
  return true;
}

void Logger::WriterLoop() {
  std::vector<std::string> batch;
  batch.reserve(kQueueCapacity);
  while (true) {
    {
      absl::MutexLock lock(&mu_);
      auto work = [this]()
                      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return stopping_ || !queue_.empty(); };
      mu_.Await(absl::Condition(&work));
      if (queue_.empty()) break;  // stopping and drained
      batch.swap(queue_);
      writing_ = true;
    }
    file_->WriteBatch(batch);
    batch.clear();
    absl::MutexLock lock(&mu_);
    path_ = file_->path();
    writing_ = false;
  }
  file_.reset();
  absl::MutexLock lock(&mu_);
  finished_ = true;
}

void Logger::Stop() {
  {
    absl::MutexLock lock(&mu_);
    if (stopping_ && !writer_.joinable()) return;
    stopping_ = true;
  }
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
}

void Logger::Flush() {
  absl::MutexLock lock(&mu_);
  auto idle = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return (queue_.empty() && !writing_) || finished_;
  };
  mu_.Await(absl::Condition(&idle));
}

std::string Logger::path() const {
  absl::MutexLock lock(&mu_);
  return path_;
}

absl::Status InitLogger(std::string dir, std::string prefix, std::string suffix, int64_t size_mib,
                        std::string level_word) {
  if (dir.empty()) dir = "log";
  if (prefix.empty()) prefix = "brightloom_";
  if (suffix.empty()) suffix = ".log";
  if (size_mib <= 0) size_mib = 50;
  if (level_word.empty()) level_word = "DEBUG";
  auto logger = Logger::NewRotate(dir, prefix, suffix, size_mib);
  if (!logger.ok()) return logger.status();
  (*logger)->SetOutputLevelString(level_word);
  absl::MutexLock lock(&init_mu);
  Logger* old = glogger.exchange(logger->release(), std::memory_order_acq_rel);
  if (old) {
    old->Stop();
    Retired().emplace_back(old);
  }
  return absl::OkStatus();
}

void ExitInitLoggerFail(const absl::Status& st) {
  std::string msg = "Init Logger fail: " + std::string(st.message()) + "\n";
  std::fwrite(msg.data(), 1, msg.size(), stdout);
  std::fflush(stdout);
  std::_Exit(255);
}

Logger& GetLogger() {
  Logger* l = glogger.load(std::memory_order_acquire);
  if (l) return *l;
  {
    absl::MutexLock lock(&init_mu);
    l = glogger.load(std::memory_order_acquire);
  }
  if (!l) {
    // Two first callers may both get here; the second replacement is harmless.
    // Without a log the agent cannot report anything: a failure here ends it as a
    // failed start does.
    if (absl::Status st = InitLogger("", "", "", 0, ""); !st.ok()) ExitInitLoggerFail(st);
    l = glogger.load(std::memory_order_acquire);
  }
  return *l;
}

void SetLogLevel(std::string_view word) { GetLogger().SetOutputLevelString(word); }

void LogWrite(Level level, std::string_view message) {
  std::string line = FormatLine(Now(), level, message);
  // A logger replaced while we held it refuses the line; hand it to the current one.
  // After the final shutdown there is no current logger to take it.
  for (int attempt = 0; attempt < 3 && !shut_down.load(); ++attempt) {
    if (GetLogger().Output(std::move(line))) return;  // a refused line is left intact
  }
}

void FlushLogger() {
  if (Logger* l = glogger.load()) l->Flush();
}

void ShutdownLogger() {
  absl::MutexLock lock(&init_mu);
  shut_down.store(true);
  if (Logger* l = glogger.load()) l->Stop();
}

}  // namespace core
