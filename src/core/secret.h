// A secret setting (the transfer token). It decodes from a JSON string like any
// text, but is never written back out: the JSON encoder leaves the member out, and
// its text form is "******", so no log line, answer or standard-output line can show it.
#pragma once

#include <string>
#include <string_view>

namespace core {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string value) : value_(std::move(value)) {}
  // The secret itself, for the one place that puts it on the wire.
  const std::string& reveal() const { return value_; }
  bool empty() const { return value_.empty(); }
  void assign(std::string value) { value_ = std::move(value); }

 private:
  std::string value_;
};

inline constexpr std::string_view kSecretMask = "******";

// The text form of a secret in log lines and messages.
inline std::string TextForm(const SecretText&) { return std::string(kSecretMask); }

}  // namespace core
