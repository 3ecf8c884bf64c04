// Matching of kernel-log messages against the keyword rules. Each rule's Name is a
// pattern for PCRE2 (backtracking), searched anywhere in the message, case-
// sensitive. The patterns of a rule list are compiled once, when a list with new
// names is first seen; a pattern that does not compile is logged once then and
// never matches. Used by the kernel-log follower task only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/klog_conf.h"

namespace collect {

// The compiled patterns of one rule list. Matching is safe for concurrent use.
class KlogPatterns {
 public:
  explicit KlogPatterns(std::shared_ptr<const core::KlogConfList> rules);
  ~KlogPatterns();
  KlogPatterns(const KlogPatterns&) = delete;
  KlogPatterns& operator=(const KlogPatterns&) = delete;

  // The Name of the first rule, in list order, whose pattern is found in
  // `message`; nothing when none is.
  std::optional<std::string> FirstMatch(std::string_view message) const;
  const core::KlogConfList& rules() const { return *rules_; }

 private:
  struct Compiled;
  // Constant after construction.
  std::shared_ptr<const core::KlogConfList> rules_;
  std::unique_ptr<Compiled[]> compiled_;  // one per rule; empty for a bad pattern
};

// Matches messages against the current list of a rule cache, recompiling when the
// cache holds a list with other names. Used by one thread.
class KlogMatcher {
 public:
  // `rules` is borrowed and must outlive the matcher.
  explicit KlogMatcher(const core::KlogConfCache& rules) : cache_(rules) {}

  // The Name of the first matching rule. With no rules at all, logs ERROR
  // "[sys][errorKeywordMatch]klog conf pointer.items = nil!" and gives nothing.
  std::optional<std::string> errorKeywordMatch(std::string_view message);

 private:
  const core::KlogConfCache& cache_;
  std::shared_ptr<const core::KlogConfList> seen_;  // the list patterns_ was made for
  std::unique_ptr<KlogPatterns> patterns_;
};

}  // namespace collect
