// Reads what the agent log received during a test: the log is pointed once per
// process at a temporary directory at DEBUG level, and Text() returns the lines
// written since the capture was made.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/log.h"

namespace testing_support {

class LogCapture {
 public:
  LogCapture() {
    static const bool initialised = [] {
      static std::string dir;
      std::string pattern =
          (std::filesystem::temp_directory_path() / "agent_log_XXXXXX").string();
      dir = ::mkdtemp(pattern.data()) ? pattern : "log";
      core::InitLogger(dir, "agent_", ".log", 50, "DEBUG");
      // The directory goes with the test process; a line written after this runs
      // lands in an unlinked file, which is harmless.
      std::atexit([] {
        std::error_code ec;
        if (dir != "log") std::filesystem::remove_all(dir, ec);
      });
      return true;
    }();
    (void)initialised;
    core::FlushLogger();
    offset_ = Size();
  }
  // Lines logged since construction.
  std::string Text() const {
    core::FlushLogger();
    std::ifstream in(core::GetLogger().path(), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return offset_ <= all.size() ? all.substr(offset_) : all;
  }
  // Number of occurrences of `needle` since construction.
  size_t Count(const std::string& needle) const {
    std::string text = Text();
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size())) {
      ++n;
    }
    return n;
  }

 private:
  static size_t Size() {
    std::error_code ec;
    auto n = std::filesystem::file_size(core::GetLogger().path(), ec);
    return ec ? 0 : static_cast<size_t>(n);
  }
  size_t offset_ = 0;
};

}  // namespace testing_support
