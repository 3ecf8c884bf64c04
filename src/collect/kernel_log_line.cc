/*
 * Parses syslog lines into kernel messages. Splitting on single blanks leaves an empty field after
 * the month when the day is padded, which moves every later field one index on. A line is kept
 * when its tag field reads "kernel" before its colon and its month, day and time are valid for the
 * given year. The message is made of the remaining fields joined again, leaving out a bracketed
 * uptime field. analysisKlogString supplies the current local year.
 */
#include "collect/kernel_log_line.h"

#include <time.h>

#include <array>
#include <cctype>
#include <chrono>
#include <vector>

#include "core/clock.h"
#include "core/text.h"

namespace collect {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 1..12 for a month abbreviation (ASCII case ignored), 0 otherwise.
int MonthNumber(std::string_view s) {
  // Only three-letter fields can match, so "June" gives 0.
  if (s.size() != 3) return 0;
  for (size_t m = 0; m < kMonths.size(); ++m) {
    bool same = true;
    for (size_t i = 0; i < 3; ++i) {
      if (std::tolower(static_cast<unsigned char>(s[i])) !=
          std::tolower(static_cast<unsigned char>(kMonths[m][i]))) {
        same = false;
      }
    }
    if (same) return static_cast<int>(m) + 1;
  }
  return 0;
}

int DaysIn(int month, int year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // For example, 2024 and 2000 are leap years but 1900 is not, so "Feb 29" passes only in a leap
  // year.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads 1 or 2 digits (exactly 2 when `two`) as a number; -1 when absent.
int Number(std::string_view s, bool two) {
  // Rejects empty parts and parts of three or more digits. With two set, "5" fails but "05"
  // passes, so minutes and seconds need two digits while hours and days take one or two.
  if (s.empty() || s.size() > 2 || (two && s.size() != 2)) return -1;
  int v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "Jan", "5" or "05" or "15", "10:11:12": a date of `year`'s calendar and a
// 24-hour time.
bool ValidStamp(std::string_view month, std::string_view day, std::string_view time, int year) {
  const int m = MonthNumber(month);
  if (m == 0) return false;
  const int d = Number(day, false);
  if (d < 1 || d > DaysIn(m, year)) return false;
  const std::vector<std::string_view> hms = core::Split(time, ':');
  if (hms.size() != 3) return false;
  const int h = Number(hms[0], false);
  const int min = Number(hms[1], true);
  const int sec = Number(hms[2], true);
  return h >= 0 && h < 24 && min >= 0 && min < 60 && sec >= 0 && sec < 60;
}

// True when `field` holds "[" digits "." digits "]" somewhere.
bool HoldsUptime(std::string_view field) {
  for (size_t open = field.find('['); open != std::string_view::npos;
       open = field.find('[', open + 1)) {
    size_t i = open + 1;
    const size_t int_start = i;
    while (i < field.size() && IsDigit(field[i])) ++i;
    // A bracket not followed by digits and a '.' moves on to the next '['. For example, "[x][1.5]"
    // fails at the first bracket and matches at the second.
    if (i == int_start || i >= field.size() || field[i] != '.') continue;
    const size_t frac_start = ++i;
    while (i < field.size() && IsDigit(field[i])) ++i;
    if (i == frac_start || i >= field.size() || field[i] != ']') continue;
    return true;
  }
  return false;
}

std::string JoinFrom(const std::vector<std::string_view>& fields, size_t from) {
  std::string out;
  for (size_t i = from; i < fields.size(); ++i) {
    if (i > from) out.push_back(' ');
    out.append(fields[i]);
  }
  return out;
}

int CurrentYear() {
  const time_t now = std::chrono::system_clock::to_time_t(core::Now());
  struct tm local;
  // Falls back to 1970 when the local time cannot be computed.
  if (localtime_r(&now, &local) == nullptr) return 1970;
  return local.tm_year + 1900;
}

}  // namespace

std::optional<klogInfo> analysisKlogStringInYear(std::string_view line, int year) {
  const std::vector<std::string_view> fields = core::Split(line, ' ');
  // Six fields make the tag index valid in both layouts: index 4 unpadded and index 5 padded.
  if (fields.size() < 6) return std::nullopt;
  // "Jan  5 10:11:12 h kernel: msg" splits into "Jan", "", "5", and so on. The empty second field
  // puts the day at index 2, with the clock, tag and uptime one index later.
  const bool padded = fields[1].empty();
  const size_t day = padded ? 2 : 1;
  const size_t clock = day + 1;
  const size_t tag = day + 3;
  const size_t uptime = day + 4;
  const std::string_view tag_field = fields[tag];
  // Compares the text before the first ':' (or the whole field when there is none), so "kernel:"
  // and "kernel" pass but "kernel2:" does not.
  if (tag_field.substr(0, tag_field.find(':')) != "kernel") return std::nullopt;
  if (!ValidStamp(fields[0], fields[day], fields[clock], year)) return std::nullopt;
  klogInfo info{"kernel", ""};
  // A padded line of exactly 6 fields ends at its tag and keeps an empty message.
  if (uptime < fields.size()) {
    // For "... kernel: [12345.678901] EXT4-fs error", the bracketed field is skipped and the
    // message is "EXT4-fs error". Without such a field, the message starts at that field.
    info.message = JoinFrom(fields, HoldsUptime(fields[uptime]) ? uptime + 1 : uptime);
  }
  return info;
}

std::optional<klogInfo> analysisKlogString(std::string_view line) {
  return analysisKlogStringInYear(line, CurrentYear());
}

}  // namespace collect
