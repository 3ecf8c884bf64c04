// The agent log: one process-wide leveled log, written asynchronously to rotating
// files (see log_rotate.h). Any thread may log; a caller formats its line and hands
// it to the writer thread through a queue of 1000 lines, waiting only while the
// queue is full. The caller never writes to the file itself.
//
// Line layout: "[YYYY-MM-DD hh:mm:ss.<micro>] [LEVEL]<message>\n", micro in decimal
// without leading zeros (5 µs prints ".5").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "core/format.h"
#include "core/log_rotate.h"

namespace core {

enum class Level : int { kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

// "DEBUG"/"debug" 1, "INFO"/"info" 2, "WARN"/"warn" 3, "ERROR"/"error" 4; any
// other word, mixed case included, 2.
int LevelFromWord(std::string_view word);
// "[DEBUG]", "[INFO]", "[WARN]", "[ERROR]".
std::string_view LevelName(Level level);
// Renders one line: header for `now`, level name, message, and a newline when the
// message is not empty and does not end with one.
std::string FormatLine(SystemTime now, Level level, std::string_view message);

// A writer of one rotating log: a bounded line queue and its writer thread.
// Safe for concurrent use.
class Logger {
 public:
  static constexpr size_t kQueueCapacity = 1000;

  // Opens the rotating file (size in MiB) and starts the writer thread.
  static absl::StatusOr<std::unique_ptr<Logger>> NewRotate(const std::string& dir,
                                                           const std::string& prefix,
                                                           const std::string& suffix,
                                                           int64_t size_mib);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool Enabled(Level level) const {
    return static_cast<int>(level) >= level_.load(std::memory_order_relaxed);
  }
  // Queues one finished line, waiting while the queue is full. Returns false when
  // the logger has been stopped (before or while waiting): the line was not taken.
  bool Output(std::string&& line) ABSL_LOCKS_EXCLUDED(mu_);
  void SetOutputLevel(int level) { level_.store(level, std::memory_order_relaxed); }
  void SetOutputLevelString(std::string_view word) { SetOutputLevel(LevelFromWord(word)); }
  // Waits until every line queued so far has been written (tests and the stop).
  void Flush() ABSL_LOCKS_EXCLUDED(mu_);
  // Writes every queued line, closes the file and ends the writer thread. Lines
  // offered afterwards are refused. Idempotent.
  void Stop() ABSL_LOCKS_EXCLUDED(mu_);
  // The current file name (for tests and messages).
  std::string path() const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  explicit Logger(std::unique_ptr<RotateFile> file);
  void WriterLoop() ABSL_LOCKS_EXCLUDED(mu_);

  std::atomic<int> level_{static_cast<int>(Level::kInfo)};
  std::unique_ptr<RotateFile> file_;  // used by the writer thread only
  std::thread writer_;                // set in the constructor, joined by Stop

  // Waiters use Mutex::Await on the conditions below: room in the queue, lines to
  // write, the writer idle.
  mutable absl::Mutex mu_;
  std::vector<std::string> queue_ ABSL_GUARDED_BY(mu_);
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  bool writing_ ABSL_GUARDED_BY(mu_) = false;   // the writer holds a batch
  bool finished_ ABSL_GUARDED_BY(mu_) = false;  // the writer thread has ended
  std::string path_ ABSL_GUARDED_BY(mu_);       // copy of file_->path()
};

// (Re)creates the agent log. Empty texts and a size of zero or less take the
// defaults "log", "brightloom_", ".log", 50 MiB; the level word as LevelFromWord
// ("" counts as DEBUG). A previous log is stopped after the new one is published:
// its queued lines are written, and lines that reach it afterwards go to the new one.
// Error: the file or directory could not be set up; the previous log stays.
absl::Status InitLogger(std::string dir, std::string prefix, std::string suffix, int64_t size_mib,
                        std::string level_word);
// Prints "Init Logger fail: " and the error on standard output and ends the process
// with status 255: what a failed InitLogger means at start.
[[noreturn]] void ExitInitLoggerFail(const absl::Status& st);
// Sets the level of the agent log (creating the default log first if needed).
void SetLogLevel(std::string_view word);
// Waits until every line logged so far is in the file.
void FlushLogger();
// Writes every queued line of the agent log and closes it; lines logged afterwards
// are dropped. Used once by the stop sequence.
void ShutdownLogger();

// The current agent log, created with the defaults on first use.
Logger& GetLogger();
// Stamps `message` with the current time and level and hands it to the agent log.
void LogWrite(Level level, std::string_view message);

}  // namespace core

// Log calls. The message is only built when the level is enabled.
#define CORE_LOG_AT(level, build)                                           \
  do {                                                                      \
    if (::core::GetLogger().Enabled(level)) ::core::LogWrite(level, build); \
  } while (0)
// DEBUG(a, b, ...): operands joined by blanks, newline at the end.
#define DEBUG(...) CORE_LOG_AT(::core::Level::kDebug, ::core::JoinBlank(__VA_ARGS__) + "\n")
#define INFO(...) CORE_LOG_AT(::core::Level::kInfo, ::core::JoinBlank(__VA_ARGS__) + "\n")
#define WARN(...) CORE_LOG_AT(::core::Level::kWarn, ::core::JoinBlank(__VA_ARGS__) + "\n")
#define ERROR(...) CORE_LOG_AT(::core::Level::kError, ::core::JoinBlank(__VA_ARGS__) + "\n")
// DEBUGF(format, args...): printf-style.
#define DEBUGF(...) CORE_LOG_AT(::core::Level::kDebug, ::core::Sprintf(__VA_ARGS__))
#define INFOF(...) CORE_LOG_AT(::core::Level::kInfo, ::core::Sprintf(__VA_ARGS__))
#define WARNF(...) CORE_LOG_AT(::core::Level::kWarn, ::core::Sprintf(__VA_ARGS__))
#define ERRORF(...) CORE_LOG_AT(::core::Level::kError, ::core::Sprintf(__VA_ARGS__))
