/*
 * Formats standard-error lines stamped with local time and the caller's file base name, and writes
 * raw text to standard output with a flush.
 */
#include "core/stderr_log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "core/clock.h"

namespace core {

void StderrWrite(const char* file, int line, std::string_view message) {
  std::time_t t = std::chrono::system_clock::to_time_t(Now());
  std::tm tm;
  localtime_r(&t, &tm);
  const char* base = std::strrchr(file, '/');
  // A path without a slash is used whole.
  base = base ? base + 1 : file;
  std::string out =
      fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} {}:{}: ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, base, line);
  out += message;
  // The prefix keeps out non-empty, so back() is valid even for an empty message.
  if (out.back() != '\n') out += '\n';
  // One write call keeps lines of concurrent callers whole.
  ssize_t ignored = ::write(STDERR_FILENO, out.data(), out.size());
  (void)ignored;
}

void PrintStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace core
