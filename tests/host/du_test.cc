#include "host/du.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace host {
namespace {

uint64_t Size(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<uint64_t>(st.st_size);
}

void WriteFile(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

TEST(DuTest, CountsEveryInodeOnceWithoutFollowingLinks) {
  test::TempDir dir;
  const std::string top = dir.file("spool");
  std::filesystem::create_directories(top + "/sub/deeper");
  WriteFile(top + "/a", 1000);
  WriteFile(top + "/sub/b", 3000);
  WriteFile(top + "/sub/deeper/c", 5);
  // A second name of a: not counted again.
  ASSERT_EQ(::link((top + "/a").c_str(), (top + "/sub/a-again").c_str()), 0);
  // A link to a big file outside: its own few bytes only.
  WriteFile(dir.file("big"), 1 << 20);
  ASSERT_EQ(::symlink(dir.file("big").c_str(), (top + "/link").c_str()), 0);
  const uint64_t want = Size(top) + Size(top + "/sub") + Size(top + "/sub/deeper") + 1000 + 3000 +
                        5 + dir.file("big").size();
  EXPECT_EQ(ApparentSize(top).value(), want);
  EXPECT_EQ(ApparentSize(top + "/").value(), want);
  // A file alone, and a missing path.
  EXPECT_EQ(ApparentSize(top + "/sub/b").value(), 3000u);
  EXPECT_EQ(ApparentSize(top + "/missing").status().message(),
            "lstat " + top + "/missing: No such file or directory");
}

}  // namespace
}  // namespace host
