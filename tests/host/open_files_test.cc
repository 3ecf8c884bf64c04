/*
 * Tests ParseSysOpenFileStat and getSysOpenFileStat in their two modes. First-line mode splits the
 * first line of a text into words. Limits-rule mode looks for a line of exactly "*", "hard",
 * "nofile" and a limit. A missing rule or a missing limits file gives a status that IsLimitUnable
 * recognises, while an unreadable file, or any failure in first-line mode, gives an ordinary
 * error.
 */
#include "host/open_files.h"

#include <gtest/gtest.h>

#include "host/root.h"
#include "support/host_tree.h"

namespace host {
namespace {

using Words = std::vector<std::string>;

TEST(OpenFilesTest, FirstLineModeGivesTheWordsOfLineOne) {
  EXPECT_EQ(*ParseSysOpenFileStat("679\t0\t2465850\n", kFirstLineMode),
            (Words{"679", "0", "2465850"}));
  EXPECT_EQ(*ParseSysOpenFileStat("2465850\nignored\n", kFirstLineMode), (Words{"2465850"}));
  // Empty text and a mode value other than the two named constants fail with the same "bad mode"
  // message, so the message alone does not tell which happened.
  absl::StatusOr<Words> empty = ParseSysOpenFileStat("", kFirstLineMode);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.status().message(), "bad mode");
  absl::StatusOr<Words> other = ParseSysOpenFileStat("1\n", 2);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.status().message(), "bad mode");
}

TEST(OpenFilesTest, LimitsRuleNeedsExactlyStarHardNofileAndALimit) {
  struct Case {
    const char* text;
    bool found;
    const char* limit;
  } cases[] = {
      {"*  hard  nofile  65535\n", true, "65535"},
      {"* soft nofile 1024\n*\thard\tnofile\t4096\n* hard nofile 8\n", true, "4096"},
      {"#* hard nofile 65535\n", false, ""},
      {"# * hard nofile 65535\n", false, ""},
      {"* hard nofile 65535 # raised for the database\n", false, ""},
      {"root hard nofile 65535\n", false, ""},
      {"@admins hard nofile 65535\n", false, ""},
      {"* hard nproc 65535\n", false, ""},
      {"", false, ""},
      {"* hard nofile unlimited\n", true, "unlimited"},
  };
  // The first matching rule wins, as the second case shows: 4096 is taken over the later 8, and
  // tabs separate words like blanks. A trailing comment adds words, so that line is not a rule.
  // Every miss is reported with the one commented message.
  for (const Case& c : cases) {
    absl::StatusOr<Words> got = ParseSysOpenFileStat(c.text, kLimitsRuleMode);
    if (c.found) {
      ASSERT_TRUE(got.ok()) << c.text;
      ASSERT_EQ(got->size(), 4u);
      EXPECT_EQ((*got)[3], c.limit);
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_TRUE(IsLimitUnable(got.status())) << c.text;
      EXPECT_EQ(got.status().message(), "/etc/security/limits.conf is commented, limit unable");
    }
  }
}

TEST(OpenFilesTest, DebianDefaultLimitsFileHasNoRule) {
  std::string root = test::FixtureRoot("host-6.18");
  // The fixture's limits.conf holds only commented lines, so it reads as unable rather than as an
  // error.
  absl::StatusOr<Words> got =
      getSysOpenFileStat(HostPath(root, "/etc/security/limits.conf"), kLimitsRuleMode);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(IsLimitUnable(got.status()));
}

// A missing file counts as having no rule. A path that exists but cannot be read, here a
// directory, is a real error that callers must not treat as unable.
TEST(OpenFilesTest, AMissingLimitsFileIsLimitUnableButAnUnreadableOneIsNot) {
  test::HostTree t;
  const std::string path = t.Path("/etc/security/limits.conf");
  absl::StatusOr<Words> missing = getSysOpenFileStat(path, kLimitsRuleMode);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsLimitUnable(missing.status())) << missing.status();
  t.MakeDir("/etc/security/limits.conf");  // exists, cannot be read as a file
  absl::StatusOr<Words> unreadable = getSysOpenFileStat(path, kLimitsRuleMode);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_FALSE(IsLimitUnable(unreadable.status())) << unreadable.status();
  // The first-line mode has no rule to miss: a missing file is an error there.
  absl::StatusOr<Words> first = getSysOpenFileStat(t.Path("/proc/sys/fs/file-nr"), kFirstLineMode);
  ASSERT_FALSE(first.ok());
  EXPECT_FALSE(IsLimitUnable(first.status()));
}

}  // namespace
}  // namespace host
