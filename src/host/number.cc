/*
 * Decimal parsers that accept a word only when all of it is one number, built on std::from_chars
 * through ParseWhole, with NumError turning a failure into an InvalidArgument status that quotes
 * the caller's word. ParseInt and ParseFloat drop one leading "+" themselves, since from_chars
 * accepts only "-".
 */
#include "host/number.h"

#include <charconv>
#include <string>
#include <system_error>

namespace host {
namespace {

absl::Status NumError(std::string_view word, std::errc ec) {
  std::string msg = "parsing \"";
  msg.append(word);
  // Any failure other than out of range reads as invalid syntax.
  msg += ec == std::errc::result_out_of_range ? "\": value out of range" : "\": invalid syntax";
  return absl::InvalidArgumentError(msg);
}

template <typename T>
absl::StatusOr<T> ParseWhole(std::string_view word, std::string_view digits) {
  T value{};
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  auto [end, ec] = std::from_chars(first, last, value);
  // from_chars stops at the first character it cannot use, so "12ab" gives 12 with `end` short of
  // the word; that is turned into invalid syntax.
  if (ec == std::errc() && end != last) ec = std::errc::invalid_argument;
  // Catches a word that was only "+", which leaves nothing to parse.
  if (digits.empty()) ec = std::errc::invalid_argument;
  if (ec != std::errc()) return NumError(word, ec);
  return value;
}

}  // namespace

absl::StatusOr<uint64_t> ParseUint(std::string_view word) {
  // from_chars takes no sign for unsigned types, so "-1" and "+1" are refused.
  return ParseWhole<uint64_t>(word, word);
}

absl::StatusOr<int64_t> ParseInt(std::string_view word) {
  std::string_view digits = word;
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  // Without this check, "+-5" would hand "-5" to from_chars and be accepted as -5.
  if (plus && !digits.empty() && digits.front() == '-')
    return NumError(word, std::errc::invalid_argument);
  return ParseWhole<int64_t>(word, digits);
}

absl::StatusOr<double> ParseFloat(std::string_view word) {
  std::string_view digits = word;
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (plus && !digits.empty() && digits.front() == '-') {
    return NumError(word, std::errc::invalid_argument);
  }
  return ParseWhole<double>(word, digits);
}

}  // namespace host
