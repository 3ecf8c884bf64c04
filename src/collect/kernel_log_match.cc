#include "collect/kernel_log_match.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>

#include "core/log.h"

namespace collect {
namespace {

// PCRE2 has no RE2 mode of its own; these options give its parser RE2's reading
// of a pattern: the subject is UTF-8 text (a "." is one character) where bytes that
// are not valid UTF-8 simply never match a character instead of failing the match,
// and "$" matches only at the very end. \d, \w, \s and \b stay ASCII, as in RE2;
// RE2's (?P<name>...), \Q...\E, \z and POSIX classes are PCRE2 syntax already.
// No case folding, and no other limit than PCRE2's own backtracking limit, whose
// breach counts as no match.
constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY;

std::string ErrorText(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "pcre2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// One match-data block per thread, big enough to tell whether a pattern matched.
pcre2_match_data* ThreadMatchData() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

bool SameNames(const core::KlogConfList& a, const core::KlogConfList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Name != b[i].Name) return false;
  }
  return true;
}

}  // namespace

struct KlogPatterns::Compiled {
  pcre2_code* code = nullptr;
  mutable std::atomic<bool> failure_logged{false};
  ~Compiled() {
    if (code != nullptr) pcre2_code_free(code);
  }
};

KlogPatterns::KlogPatterns(std::shared_ptr<const core::KlogConfList> rules)
    : rules_(std::move(rules)), compiled_(new Compiled[rules_->size()]) {
  for (size_t i = 0; i < rules_->size(); ++i) {
    const std::string& name = (*rules_)[i].Name;
    int error = 0;
    PCRE2_SIZE offset = 0;
    compiled_[i].code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(),
                                      kCompileOptions, &error, &offset, nullptr);
    if (compiled_[i].code == nullptr) {
      ERRORF("[sys][errorKeywordMatch] invalid pattern %s, it never matches: %s at offset %d\n",
             name, ErrorText(error), offset);
      continue;
    }
    // Machine code when the platform allows it; the interpreter otherwise.
    pcre2_jit_compile(compiled_[i].code, PCRE2_JIT_COMPLETE);
  }
}

KlogPatterns::~KlogPatterns() = default;

std::optional<std::string> KlogPatterns::FirstMatch(std::string_view message) const {
  pcre2_match_data* data = ThreadMatchData();
  if (data == nullptr) return std::nullopt;
  if (message.data() == nullptr) message = "";  // PCRE2 10.42 refuses a null subject
  for (size_t i = 0; i < rules_->size(); ++i) {
    const Compiled& c = compiled_[i];
    if (c.code == nullptr) continue;
    const int rc = pcre2_match(c.code, reinterpret_cast<PCRE2_SPTR>(message.data()),
                               message.size(), 0, 0, data, nullptr);
    if (rc >= 0) return (*rules_)[i].Name;  // 0: matched, offsets not kept
    if (rc != PCRE2_ERROR_NOMATCH && !c.failure_logged.exchange(true)) {
      ERRORF("[sys][errorKeywordMatch] pattern %s gave up on a message: %s\n", (*rules_)[i].Name,
             ErrorText(rc));
    }
  }
  return std::nullopt;
}

std::optional<std::string> KlogMatcher::errorKeywordMatch(std::string_view message) {
  std::shared_ptr<const core::KlogConfList> items = cache_.GetItems();
  if (items == nullptr || items->empty()) {
    ERROR("[sys][errorKeywordMatch]klog conf pointer.items = nil!");
    return std::nullopt;
  }
  if (items != seen_) {
    // A rule update hands out a new list every time; only new names need compiling.
    if (patterns_ == nullptr || !SameNames(*items, patterns_->rules())) {
      patterns_ = std::make_unique<KlogPatterns>(items);
    }
    seen_ = std::move(items);
  }
  return patterns_->FirstMatch(message);
}

}  // namespace collect
