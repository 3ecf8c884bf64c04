#include "support/log_capture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/log.h"

namespace test {
namespace {

// The capture directory, made once per process and removed at exit.
const std::string& CaptureDir() {
  static const std::string* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "agent_log_XXXXXX").string();
    auto* made = new std::string(::mkdtemp(pattern.data()) ? pattern : "log");
    // A line written after this runs lands in an unlinked file, which is harmless.
    std::atexit([] {
      std::error_code ec;
      if (CaptureDir() != "log") std::filesystem::remove_all(CaptureDir(), ec);
    });
    return made;
  }();
  return *dir;
}

// Points the agent log at the capture directory at DEBUG level unless it writes
// there already (a test of the logger itself may have pointed it elsewhere or
// changed its level).
void PointLogHere() {
  const std::string& dir = CaptureDir();
  if (core::GetLogger().path().rfind(dir + "/", 0) == 0) {
    core::SetLogLevel("DEBUG");
    return;
  }
  if (absl::Status st = core::InitLogger(dir, "agent_", ".log", 50, "DEBUG"); !st.ok()) {
    std::fprintf(stderr, "test: cannot set up the agent log: %s\n",
                 std::string(st.message()).c_str());
    std::abort();
  }
}

size_t FileSize(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

std::string ReadFrom(const std::string& path, size_t offset) {
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return offset <= all.size() ? all.substr(offset) : all;
}

}  // namespace

LogCapture::LogCapture() {
  PointLogHere();
  core::FlushLogger();
  path_ = core::GetLogger().path();
  offset_ = FileSize(path_);
}

std::string LogCapture::Text() const {
  core::FlushLogger();
  std::string text = ReadFrom(path_, offset_);
  // The log moves to another file when the date of the clock in use changes (a test
  // installs or removes a test clock): the lines after the move are in that file.
  const std::string now = core::GetLogger().path();
  if (now != path_) text += ReadFrom(now, 0);
  return text;
}

size_t LogCapture::Count(const std::string& needle) const {
  const std::string text = Text();
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace test
