/*
 * Keeps the registered collectables and turns them into the text exposition. Register records each
 * collectable's family names under mu_ and refuses a duplicate. Gather calls every Collect under
 * that lock, then sorts families and samples outside it. WriteText escapes help and label values
 * through AppendEscaped and prints values with FormatValue.
 */
#include "metrics/registry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace metrics {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t Utf8SequenceLength(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Needs a non-empty `s`, which AppendEscaped guarantees; lead bytes 0x80–0xC1 and 0xF5–0xFF fall
  // through to 0.
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Appends `s` with the given characters escaped; invalid UTF-8 becomes U+FFFD.
void AppendEscaped(std::string& out, std::string_view s, bool escape_quote) {
  while (!s.empty()) {
    size_t n = Utf8SequenceLength(s);
    // Each bad byte is replaced on its own and the scan resumes at the next byte: E0 80 80 gives
    // three U+FFFD, since a lone 0x80 is not a lead byte either.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
      continue;
    }
    char c = s[0];
    // Only one-byte characters are tested, so bytes inside a multi-byte sequence are copied
    // untouched.
    if (n == 1 && c == '\\') {
      out += "\\\\";
    } else if (n == 1 && c == '\n') {
      out += "\\n";
    } else if (n == 1 && c == '"' && escape_quote) {
      out += "\\\"";
    } else {
      out.append(s.data(), n);
    }
    s.remove_prefix(n);
  }
}

}  // namespace

absl::Status Registry::Register(const Collectable& c) {
  std::vector<std::string> names = c.FamilyNames();
  absl::MutexLock lock(&mu_);
  // All names are checked before anything is added, so a refused collectable leaves items_ and
  // names_ as they were.
  for (const std::string& n : names) {
    if (std::find(names_.begin(), names_.end(), n) != names_.end()) {
      return absl::AlreadyExistsError("duplicate metrics collector registration attempted: " + n);
    }
  }
  items_.push_back(&c);
  names_.insert(names_.end(), names.begin(), names.end());
  return absl::OkStatus();
}

bool Registry::IsRegistered(std::string_view family_name) const {
  absl::MutexLock lock(&mu_);
  return std::find(names_.begin(), names_.end(), family_name) != names_.end();
}

std::vector<MetricFamily> Registry::Gather() const {
  std::vector<MetricFamily> families;
  {
    absl::MutexLock lock(&mu_);
    // Collect runs with mu_ held, so a Collect that calls back into this registry would block on
    // the same mutex.
    for (const Collectable* c : items_) c->Collect(families);
  }
  std::sort(families.begin(), families.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.name < b.name; });
  for (MetricFamily& f : families) {
    // A summary's samples keep their order: quantiles, then _sum and _count.
    if (f.type == "summary") continue;
    // Samples with fewer labels come first; after that, label values are compared position by
    // position and names are ignored. So {a="1"} precedes {a="1",b="0"}, which precedes
    // {a="2",b="0"}; stable_sort keeps Collect's order for ties.
    std::stable_sort(f.samples.begin(), f.samples.end(), [](const Sample& a, const Sample& b) {
      if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size();
      for (size_t i = 0; i < a.labels.size(); ++i) {
        if (a.labels[i].second != b.labels[i].second) {
          return a.labels[i].second < b.labels[i].second;
        }
      }
      return false;
    });
  }
  return families;
}

std::string Registry::Expose() const { return WriteText(Gather()); }

Registry& DefaultRegistry() {
  static Registry* registry = new Registry();  // lives as long as the process
  return *registry;
}

std::string FormatValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // to_chars without a format gives the shortest text that reads back exactly: 0.1 gives "0.1" and
  // 100.0 gives "100".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

std::string WriteText(const std::vector<MetricFamily>& families) {
  std::string out;
  for (const MetricFamily& f : families) {
    // A family with no samples writes no HELP or TYPE lines either.
    if (f.samples.empty()) continue;
    out += "# HELP ";
    out += f.name;
    out += ' ';
    AppendEscaped(out, f.help, false);
    out += "\n# TYPE ";
    out += f.name;
    out += ' ';
    out += f.type;
    out += '\n';
    for (const Sample& s : f.samples) {
      out += f.name;
      // The suffix, such as "_sum", is glued to the family name, so _sum and _count share the
      // family's single HELP and TYPE block.
      out += s.suffix;
      if (!s.labels.empty()) {
        out += '{';
        for (size_t i = 0; i < s.labels.size(); ++i) {
          if (i) out += ',';
          out += s.labels[i].first;
          out += "=\"";
          AppendEscaped(out, s.labels[i].second, true);
          out += '"';
        }
        out += '}';
      }
      out += ' ';
      out += FormatValue(s.value);
      out += '\n';
    }
  }
  return out;
}

}  // namespace metrics
