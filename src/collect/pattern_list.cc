#include "collect/pattern_list.h"

#include <map>
#include <mutex>

#include "core/log.h"

namespace collect {

PatternList::PatternList(const std::vector<std::string>& patterns) : configured_(patterns.size()) {
  RE2::Options options;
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
    if (RE2::PartialMatch(text, *re)) return true;
  }
  return false;
}

std::shared_ptr<const PatternList> CompiledList(const std::vector<std::string>& patterns) {
  static std::mutex mu;
  static auto* cache = new std::map<std::vector<std::string>, std::shared_ptr<const PatternList>>();
  std::lock_guard lock(mu);
  auto it = cache->find(patterns);
  if (it != cache->end()) return it->second;
  // Lists change only with a configuration reload; the bound keeps repeated reloads
  // with ever new lists from growing the cache without limit.
  if (cache->size() >= 64) cache->clear();
  auto list = std::make_shared<const PatternList>(patterns);
  cache->emplace(patterns, list);
  return list;
}

bool CheckRegexpList(std::string_view text, const PatternList& list, bool whitelist) {
  bool matched = list.AnyMatch(text);
  return whitelist ? matched : !matched;
}

bool CheckRegexpList(std::string_view text, const std::vector<std::string>& patterns,
                     bool whitelist) {
  return CheckRegexpList(text, *CompiledList(patterns), whitelist);
}

}  // namespace collect
