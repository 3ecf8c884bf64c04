// The syslog line parser of the kernel-log keyword monitoring. Pure functions, safe
// for concurrent use.
//
// A line in the classic syslog layout, fields separated by single blanks, a
// single-digit day padded with one more blank:
//   line    = month " " day " " time " " host " " tag " " [uptime " "] message
//   month   = "Jan" | ... | "Dec"            day  = ["0"-"9"] "0"-"9"  (or " " digit)
//   time    = hh ":" mm ":" ss (24-hour)     tag  = "kernel:" for kernel lines
//   uptime  = a field holding "[" digits "." digits "]"
// Example: "Jan 12 10:11:12 host kernel: [12345.678901] EXT4-fs error".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace collect {

// One kernel line: facility is always "kernel"; message is the text after the tag
// (and after the uptime field when there is one).
struct klogInfo {
  std::string facility;
  std::string message;
};

// The kernel line in `line`, or nothing when `line` is not a well-formed kernel line
// (fewer than 6 fields, another tag, a date that does not parse, another layout
// such as ISO timestamps). A padded-day line that ends right after its tag is a
// kernel line with an empty message. The date is only checked against the current
// year's calendar (so "Feb 29" needs a leap year), never used.
std::optional<klogInfo> analysisKlogString(std::string_view line);
// The same with the year given, for tests.
std::optional<klogInfo> analysisKlogStringInYear(std::string_view line, int year);

}  // namespace collect
