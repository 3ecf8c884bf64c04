// The standard-error log: plain lines "YYYY/MM/DD hh:mm:ss file.cc:LINE: message"
// used for start-up, configuration, address discovery and stop messages.
// Safe for concurrent use (one write call per line).
#pragma once

#include <string_view>

#include "core/format.h"

namespace core {

// Writes one line with the given source position; a newline is added when the
// message does not end with one.
void StderrWrite(const char* file, int line, std::string_view message);

// Writes `text` as it is to standard output and flushes it (one write call).
void PrintStdout(std::string_view text);

}  // namespace core

// SLOG(a, b, c): the operands joined by single blanks.
#define SLOG(...) ::core::StderrWrite(__FILE__, __LINE__, ::core::JoinBlank(__VA_ARGS__))
// SLOGF(format, args...): printf-style.
#define SLOGF(...) ::core::StderrWrite(__FILE__, __LINE__, ::core::Sprintf(__VA_ARGS__))
