// Text formatting for log lines and messages: printf-style formats as the agent's
// messages are written ("%s", "%d", "%02d", "%v"), and operands joined by blanks.
// The templates here only reduce each argument to a FormatArg (a number, a flag, a
// character or a text); the formatting engine runs in format.cc, once, so a file
// that logs pays for no formatting code of its own. Safe for concurrent use.
//
// Default text forms: numbers as 5 and 2.5, booleans as true/false, an error as its
// message, a list as "[a b c]", and any type T for which a function
// `std::string TextForm(const T&)` is found by argument-dependent lookup as what it
// returns (the secret token prints "******", a ZooKeeper event its fields).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace core {

// A type with a text form of its own.
template <typename T>
concept HasTextForm = requires(const T& v) {
  { TextForm(v) } -> std::convertible_to<std::string>;
};

// One argument of a format, reduced to a plain kind. A text is borrowed from the
// caller's argument unless the argument had to be rendered first: a FormatArg lives
// only for the call that formats it.
class FormatArg {
 public:
  enum class Kind : uint8_t { kBool, kChar, kInt, kUint, kDouble, kText };

  FormatArg(bool v) : kind_(Kind::kBool) { num_.i = v; }
  FormatArg(char v) : kind_(Kind::kChar) { num_.i = v; }
  template <std::signed_integral T>
  FormatArg(T v) : kind_(Kind::kInt) {
    num_.i = v;
  }
  template <std::unsigned_integral T>
  FormatArg(T v) : kind_(Kind::kUint) {
    num_.u = v;
  }
  template <std::floating_point T>
  FormatArg(T v) : kind_(Kind::kDouble) {
    num_.d = static_cast<double>(v);
  }
  FormatArg(const char* s) : kind_(Kind::kText), text_(s ? s : "(null)") {}
  FormatArg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::kText), text_(s) {}
#if !defined(ABSL_USES_STD_STRING_VIEW)
  FormatArg(absl::string_view s) : kind_(Kind::kText), text_(s.data(), s.size()) {}
#endif
  FormatArg(const absl::Status& s)
      : kind_(Kind::kText), text_(s.message().data(), s.message().size()) {}
  template <typename T>
  FormatArg(const std::vector<T>& list) : kind_(Kind::kText), owned_(true) {
    rendered_.push_back('[');
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) rendered_ += ' ';
      rendered_ += FormatArg(list[i]).Text();
    }
    rendered_.push_back(']');
  }
  template <HasTextForm T>
  FormatArg(const T& v) : kind_(Kind::kText), owned_(true), rendered_(TextForm(v)) {}

  FormatArg(const FormatArg&) = delete;
  FormatArg& operator=(const FormatArg&) = delete;

  Kind kind() const { return kind_; }
  bool as_bool() const { return num_.i != 0; }
  int64_t as_int() const { return num_.i; }
  uint64_t as_uint() const { return num_.u; }
  double as_double() const { return num_.d; }
  // The text of a kText argument.
  std::string_view text() const { return owned_ ? std::string_view(rendered_) : text_; }
  // The default text form of any kind.
  std::string Text() const;

 private:
  Kind kind_;
  bool owned_ = false;
  union {
    int64_t i;
    uint64_t u;
    double d;
  } num_{};
  std::string_view text_;
  std::string rendered_;
};

// Renders `format` printf-style over `args`; "%v" prints an argument's default text
// form. A format that does not fit its arguments never throws: the result is the
// format followed by "%!(BADFORMAT)".
std::string VSprintf(std::string_view format, std::span<const FormatArg> args);
// The default text forms of `args` joined with single blanks.
std::string VJoinBlank(std::span<const FormatArg> args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return VSprintf(format, list);
}

// Joins the default text forms of `args` with single blanks ("a b c").
template <typename... Args>
std::string JoinBlank(const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return VJoinBlank(list);
}

// Rewrites "%v" (a value's default text form) to "%s". "%%" is kept as it is.
std::string NormalizeFormat(std::string_view format);

// For each conversion of `format` in order (after "%%" pairs are skipped), whether
// it is "%v". The printf engine refuses "%s" for numbers, so the arguments of "%v"
// are turned into their text before formatting.
std::vector<bool> ValueConversions(std::string_view format);

}  // namespace core
