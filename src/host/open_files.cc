/*
 * Pulls the words of the open-file limit sources: the first line of a file, or the first "* hard
 * nofile N" rule of a limits file. getSysOpenFileStat reads the path and passes the text to
 * ParseSysOpenFileStat. A limits file with no such rule, or no file at all, yields the one shared
 * LimitUnable status, which callers test with IsLimitUnable instead of matching text.
 */
#include "host/open_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/file.h"
#include "core/text.h"

namespace host {
namespace {

std::vector<std::string> ToStrings(const std::vector<std::string_view>& words) {
  return std::vector<std::string>(words.begin(), words.end());
}

}  // namespace

const absl::Status& LimitUnable() {
  // Built once and never destroyed, so the returned reference stays valid even while other statics
  // are torn down at exit.
  static const auto* unable =
      new absl::Status(absl::NotFoundError("/etc/security/limits.conf is commented, limit unable"));
  return *unable;
}

// Status equality compares code and message, so any NotFound status with this exact text also
// counts.
bool IsLimitUnable(const absl::Status& status) { return status == LimitUnable(); }

absl::StatusOr<std::vector<std::string>> ParseSysOpenFileStat(std::string_view text, int mode) {
  if (mode == kFirstLineMode) {
    if (text.empty()) return absl::InvalidArgumentError("bad mode");
    // When there is no line feed, find gives npos and the whole text is the first line.
    std::string_view first = text.substr(0, text.find('\n'));
    return ToStrings(core::Fields(first));
  }
  if (mode == kLimitsRuleMode) {
    std::vector<std::string> rule;
    core::ForEachLine(text, [&](std::string_view line) {
      std::vector<std::string_view> words = core::Fields(line);
      // "* hard nofile 65535" matches; a commented "#* hard nofile 65535" has "#*" as its first
      // word and does not.
      if (words.size() == 4 && words[0] == "*" && words[1] == "hard" && words[2] == "nofile") {
        rule = ToStrings(words);
        // Returning false ends the line walk, so the first matching rule wins over later ones.
        return false;
      }
      return true;
    });
    if (rule.empty()) return LimitUnable();
    return rule;
  }
  return absl::InvalidArgumentError("bad mode");
}

absl::StatusOr<std::vector<std::string>> getSysOpenFileStat(const std::string& path, int mode) {
  // No limits file at all (minimal images, hosts without PAM) sets no rule, like a
  // file whose rule is commented out.
  struct stat st;
  // Only ENOENT means no rule; any other stat failure goes on to the read, which reports its own
  // error.
  if (mode == kLimitsRuleMode && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return LimitUnable();
  }
  absl::StatusOr<std::string> text = core::ToString(path);
  if (!text.ok()) return text.status();
  return ParseSysOpenFileStat(*text, mode);
}

}  // namespace host
