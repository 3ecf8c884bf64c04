// Reads what the agent log received during a test. A capture points the agent log
// at the process's capture directory at DEBUG level (a temporary directory removed
// at exit) unless it writes there already; Text() gives the lines written since
// this capture was made, in the file of that moment and in the file the log writes
// to now (the log changes file with the date of the clock in use). Used from the
// test thread; the agent's own threads may log meanwhile.
#pragma once

#include <cstddef>
#include <string>

namespace test {

class LogCapture {
 public:
  LogCapture();
  // Lines logged since construction.
  std::string Text() const;
  // Number of occurrences of `needle` since construction.
  size_t Count(const std::string& needle) const;

 private:
  std::string path_;  // the log file when the capture was made
  size_t offset_ = 0;
};

}  // namespace test
