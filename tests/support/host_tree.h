// A temporary directory tree standing in for a host's file-system root in tests:
// files are written with their parent directories, and the whole tree is removed
// when the object goes away.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/paths.h"
#include "support/temp_dir.h"

namespace test {

class HostTree {
 public:
  const std::string& root() const { return dir_.path(); }
  std::string Path(std::string_view rel) const { return dir_.path() + std::string(rel); }

  // Writes `text` to <root><rel> ("/proc/stat"), creating the directories.
  void Write(std::string_view rel, std::string_view text) const {
    std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << p;
  }
  void MakeDir(std::string_view rel) const { std::filesystem::create_directories(Path(rel)); }
  // The content of <root><rel>, or "<missing>".
  std::string Read(std::string_view rel) const {
    std::ifstream in(Path(rel), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(std::string_view rel) const { return std::filesystem::exists(Path(rel)); }

 private:
  TempDir dir_;
};

}  // namespace test
