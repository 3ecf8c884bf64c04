// Text formatting for log lines and messages: printf-style formats as the agent's
// messages are written ("%s", "%d", "%02d", "%v"), rendered through fmt.
// Safe for concurrent use.
#pragma once

#include <fmt/args.h>
#include <fmt/format.h>
#include <fmt/printf.h>

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace core {

// Rewrites "%v" (a value's default text form) to "%s", which fmt's printf accepts
// for any formattable type. "%%" is kept as it is.
std::string NormalizeFormat(std::string_view format);

// The conversions of `format` in argument order (a "*" width or precision takes
// an argument of its own): true for "%v", false for the others.
std::vector<bool> ValueVerbs(std::string_view format);

namespace format_internal {

using PrintfStore = fmt::dynamic_format_arg_store<fmt::printf_context>;

// Adds `v` as fmt's printf takes it: numbers, characters and C strings pass through,
// except that a "%v" conversion gets the value's default text (fmt's printf refuses
// "%s" for numbers); every other type becomes its default text form.
template <typename T>
void PushArg(PrintfStore& store, const T& v, bool as_text) {
  if constexpr (std::is_arithmetic_v<T>) {
    if (as_text) {
      store.push_back(fmt::format("{}", v));
    } else {
      store.push_back(v);
    }
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    store.push_back(v);
  } else if constexpr (std::is_array_v<T> || std::is_convertible_v<T, const char*>) {
    store.push_back(static_cast<const char*>(v));
  } else if constexpr (std::is_pointer_v<T>) {
    store.push_back(static_cast<const void*>(v));
  } else {
    store.push_back(fmt::format("{}", v));
  }
}

}  // namespace format_internal

// Renders `format` printf-style. A format that does not fit its arguments never
// throws: the result is the format followed by "%!(BADFORMAT)".
template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  std::string normalized = NormalizeFormat(format);
  try {
    const std::vector<bool> as_text = ValueVerbs(format);
    format_internal::PrintfStore store;
    size_t i = 0;
    (format_internal::PushArg(store, args, i < as_text.size() && as_text[i++]), ...);
    return fmt::vsprintf(fmt::string_view(normalized),
                         fmt::basic_format_args<fmt::printf_context>(store));
  } catch (const std::exception&) {
    return normalized + "%!(BADFORMAT)";
  }
}

// Joins the default text forms of `args` with single blanks ("a b c").
template <typename... Args>
std::string JoinBlank(const Args&... args) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), out += fmt::format("{}", args), first = false), ...);
  return out;
}

}  // namespace core

// abseil's own string_view (a distinct type in this abseil build) prints as text.
#if !defined(ABSL_USES_STD_STRING_VIEW)
template <>
struct fmt::formatter<absl::string_view> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(absl::string_view s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(std::string_view(s.data(), s.size()), ctx);
  }
};
#endif

// An error's default text form is its message.
template <>
struct fmt::formatter<absl::Status> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const absl::Status& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(
        std::string_view(s.message().data(), s.message().size()), ctx);
  }
};

// A list's default text form is "[a b c]".
template <typename T>
struct fmt::formatter<std::vector<T>> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const std::vector<T>& v, Ctx& ctx) const {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ' ';
      out += fmt::format("{}", v[i]);
    }
    out += ']';
    return fmt::formatter<std::string_view>::format(out, ctx);
  }
};
