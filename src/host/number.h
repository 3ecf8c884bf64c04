// Number parsing for the host readers: whole words only, decimal, with errors that
// name the word ("parsing \"x\": invalid syntax", "parsing \"x\": value out of
// range"). Pure functions, safe for concurrent use.
#pragma once

#include <cstdint>
#include <string_view>

#include "absl/status/statusor.h"

namespace host {

// Unsigned decimal digits only (no sign, no spaces).
absl::StatusOr<uint64_t> ParseUint(std::string_view word);
// Optional "+" or "-", then decimal digits.
absl::StatusOr<int64_t> ParseInt(std::string_view word);
// Optional sign, decimal with optional fraction and exponent, or "inf", "infinity",
// "nan" in any case. Out of range gives an error.
absl::StatusOr<double> ParseFloat(std::string_view word);

}  // namespace host
