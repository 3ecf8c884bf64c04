// Black and white lists of regular expressions (RE2 syntax, searched anywhere in
// the text) from the collector configuration. A list is compiled once per distinct
// content; a pattern that does not compile is logged once, when its list is
// compiled, and never matches. Safe for concurrent use.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace collect {

class PatternList {
 public:
  explicit PatternList(const std::vector<std::string>& patterns);

  // True when at least one pattern matches somewhere in `text`.
  bool AnyMatch(std::string_view text) const;
  // True when the configured list held no pattern at all.
  bool empty() const { return configured_ == 0; }

 private:
  // Constant after construction.
  size_t configured_ = 0;
  std::vector<std::unique_ptr<const re2::RE2>> compiled_;  // the valid patterns
};

// The compiled form of `patterns`, shared by every caller with the same list.
std::shared_ptr<const PatternList> CompiledList(const std::vector<std::string>& patterns);

// White-list mode: true when a pattern matches (false for an empty list).
// Black-list mode: false when a pattern matches (true for an empty list).
bool CheckRegexpList(std::string_view text, const PatternList& list, bool whitelist);
bool CheckRegexpList(std::string_view text, const std::vector<std::string>& patterns,
                     bool whitelist);

}  // namespace collect
