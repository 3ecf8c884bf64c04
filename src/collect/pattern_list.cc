/*
 * Compiles regular-expression lists with RE2, shares each distinct list through a bounded
 * process-wide cache, and answers white-list and black-list checks against them. A list is built
 * once per distinct pattern vector until the cache is cleared, so an invalid pattern is reported
 * when its list is built, not on every check.
 */
#include "collect/pattern_list.h"

#include <map>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "core/log.h"

namespace collect {
namespace {

// The compiled lists by content. Lists change only with a configuration reload; the
// bound keeps repeated reloads with ever new lists from growing it without limit.
class ListCache {
 public:
  std::shared_ptr<const PatternList> Get(const std::vector<std::string>& patterns)
      ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    auto it = lists_.find(patterns);
    if (it != lists_.end()) return it->second;
    // Clears everything at the bound rather than evicting one list; lists already handed out stay
    // alive through their shared pointers.
    if (lists_.size() >= kMaxLists) lists_.clear();
    auto list = std::make_shared<const PatternList>(patterns);
    lists_.emplace(patterns, list);
    return list;
  }

 private:
  static constexpr size_t kMaxLists = 64;
  absl::Mutex mu_;
  std::map<std::vector<std::string>, std::shared_ptr<const PatternList>> lists_
      ABSL_GUARDED_BY(mu_);
};

}  // namespace

PatternList::PatternList(const std::vector<std::string>& patterns) : configured_(patterns.size()) {
  RE2::Options options;
  // RE2's own error logging is off; the ERRORF below reports each invalid pattern once per build
  // instead.
  options.set_log_errors(false);
  for (const std::string& p : patterns) {
    auto re = std::make_unique<const re2::RE2>(p, options);
    if (!re->ok()) {
      ERRORF("[funcs][CheckRegexpList] invalid pattern %s, it never matches: %s\n", p, re->error());
      continue;
    }
    compiled_.push_back(std::move(re));
  }
}

bool PatternList::AnyMatch(std::string_view text) const {
  for (const auto& re : compiled_) {
    // The match is unanchored, so "sda" matches "/dev/sda1", and an empty list or a list of only
    // invalid patterns matches nothing.
    if (RE2::PartialMatch(text, *re)) return true;
  }
  return false;
}

std::shared_ptr<const PatternList> CompiledList(const std::vector<std::string>& patterns) {
  static auto* cache = new ListCache();  // lives as long as the process
  return cache->Get(patterns);
}

bool CheckRegexpList(std::string_view text, const PatternList& list, bool whitelist) {
  bool matched = list.AnyMatch(text);
  // For a black list, true means the text passes, so an empty black list lets everything through.
  return whitelist ? matched : !matched;
}

bool CheckRegexpList(std::string_view text, const std::vector<std::string>& patterns,
                     bool whitelist) {
  return CheckRegexpList(text, *CompiledList(patterns), whitelist);
}

}  // namespace collect
