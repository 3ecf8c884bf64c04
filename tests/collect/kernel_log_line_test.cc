#include "collect/kernel_log_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace collect {
namespace {

TEST(KernelLogLineTest, ParsesTheClassicLayoutAndRefusesOthers) {
  struct Case {
    std::string line;
    std::optional<std::string> message;  // nothing: not a kernel line
  };
  const std::vector<Case> cases = {
      // two-digit day, uptime field taken out
      {"Jan 12 10:11:12 host kernel: [12345.678901] EXT4-fs error", "EXT4-fs error"},
      // single-digit day padded with a blank
      {"Feb  3 01:02:03 host kernel: [1.5] Out of memory: Killed process 42",
       "Out of memory: Killed process 42"},
      {"Feb  3 1:02:03 host kernel: no uptime here", "no uptime here"},
      {"Feb 03 23:59:59 host kernel: zero-padded day", "zero-padded day"},
      // small uptimes have blanks inside the brackets: they stay in the message
      {"Jan 12 10:11:12 host kernel: [    1.234567] usb 1-1: new device",
       "[    1.234567] usb 1-1: new device"},
      // blanks inside the message are kept as they were
      {"Jan 12 10:11:12 host kernel: a  b", "a  b"},
      // a padded-day line that ends at its tag: an empty message
      {"Mar  4 05:06:07 host kernel:", ""},
      {"Jan 12 10:11:12 host kernel: [7.0]", ""},
      // other tags
      {"Jan 12 10:11:12 host sshd[42]: Accepted publickey", std::nullopt},
      {"Jan 12 10:11:12 host kernelx: EXT4-fs error", std::nullopt},
      {"Jan  2 10:11:12 host systemd[1]: Started", std::nullopt},
      // ISO timestamps and other layouts
      {"2024-01-12T10:11:12.123456+08:00 host kernel: [1.0] EXT4-fs error", std::nullopt},
      {"2024-01-12 10:11:12 host kernel: [1.0] EXT4-fs error", std::nullopt},
      // fewer than 6 fields
      {"Jan 12 10:11:12 host kernel:", std::nullopt},
      {"", std::nullopt},
      // dates and times that do not parse
      {"Foo 12 10:11:12 host kernel: x", std::nullopt},
      {"Jan 32 10:11:12 host kernel: x", std::nullopt},
      {"Feb 30 10:11:12 host kernel: x", std::nullopt},
      {"Jan 12 24:00:00 host kernel: x", std::nullopt},
      {"Jan 12 10:1:12 host kernel: x", std::nullopt},
      {"Jan 12 10:11 host kernel: x", std::nullopt},
      {"Jan   2 10:11:12 host kernel: x", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<klogInfo> got = analysisKlogStringInYear(c.line, 2023);
    ASSERT_EQ(got.has_value(), c.message.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(got->facility, "kernel") << c.line;
      EXPECT_EQ(got->message, *c.message) << c.line;
    }
  }
}

TEST(KernelLogLineTest, TheDayIsCheckedAgainstTheYearsCalendar) {
  const std::string line = "Feb 29 10:11:12 host kernel: leap";
  EXPECT_TRUE(analysisKlogStringInYear(line, 2024).has_value());
  EXPECT_FALSE(analysisKlogStringInYear(line, 2023).has_value());
}

}  // namespace
}  // namespace collect
