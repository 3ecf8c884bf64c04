// The JSON encoder: compact output of plain records (see json_record.h for the
// Visit convention). Record members are written in declaration order, table keys
// sorted by bytes; "<", ">" and "&" are written as \u003c, \u003e, \u0026; invalid
// UTF-8 as \ufffd; whole floats without ".0"; plain decimal for magnitudes in
// [1e-6, 1e21) and an exponent ("1e+21", "1e-7") outside. A record with
// `static constexpr bool kOmitEmpty = true` leaves out members that are empty
// (zero, "", false, an empty list or table).
// Members of type SecretText are never written.
// Safe for concurrent use.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/secret.h"
#include "core/synced.h"

namespace core::json {

void AppendString(std::string& out, std::string_view s);
// Appends a finite double; returns false (appending nothing) for NaN and infinities,
// which JSON cannot carry.
bool AppendDouble(std::string& out, double v);
void AppendInt(std::string& out, int64_t v);
void AppendUint(std::string& out, uint64_t v);

// True for records that declare `static constexpr bool kOmitEmpty = true`.
template <typename T>
constexpr bool OmitsEmpty() {
  if constexpr (requires { T::kOmitEmpty; }) {
    return T::kOmitEmpty;
  } else {
    return false;
  }
}

template <typename T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

// Appends `v`. Returns false when a value cannot be written (a non-finite number);
// `out` then holds a partial text the caller must discard.
inline bool AppendValue(std::string& out, const std::string& v) {
  AppendString(out, v);
  return true;
}
inline bool AppendValue(std::string& out, bool v) {
  out += v ? "true" : "false";
  return true;
}
inline bool AppendValue(std::string& out, double v) { return AppendDouble(out, v); }
template <typename T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)bool AppendValue(std::string& out, T v) {
  if constexpr (std::is_signed_v<T>) {
    AppendInt(out, v);
  } else {
    AppendUint(out, v);
  }
  return true;
}
template <typename T>
bool AppendValue(std::string& out, const Synced<T>& v) {
  return AppendValue(out, v.Get());
}
template <typename T>
bool AppendValue(std::string& out, const std::vector<T>& v);
template <typename T>
bool AppendValue(std::string& out, const std::map<std::string, T>& v);
template <Record T>
bool AppendValue(std::string& out, const T& rec);

template <typename T>
bool AppendValue(std::string& out, const std::vector<T>& v) {
  if (v.empty()) {
    out += "null";
    return true;
  }
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    if (!AppendValue(out, v[i])) return false;
  }
  out += ']';
  return true;
}

template <typename T>
bool AppendValue(std::string& out, const std::map<std::string, T>& v) {
  out += '{';
  bool first = true;
  for (const auto& [k, item] : v) {  // std::map iterates in byte order of keys
    if (!first) out += ',';
    first = false;
    AppendString(out, k);
    out += ':';
    if (!AppendValue(out, item)) return false;
  }
  out += '}';
  return true;
}

template <Record T>
bool AppendValue(std::string& out, const T& rec) {
  constexpr bool kOmit = OmitsEmpty<T>();
  out += '{';
  bool first = true, ok = true;
  T::Visit(rec, [&](std::string_view name, const auto& member) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (!std::is_same_v<M, SecretText>) {  // secrets are never written out
      if constexpr (kOmit) {
        if (IsEmptyValue(member)) return;
      }
      if (!first) out += ',';
      first = false;
      AppendString(out, name);
      out += ':';
      ok = AppendValue(out, member) && ok;
    }
  });
  out += '}';
  return ok;
}

// The whole JSON text of `v`, or an empty text when it holds a non-finite number.
template <typename T>
std::string Encode(const T& v) {
  std::string out;
  if (!AppendValue(out, v)) out.clear();
  return out;
}

}  // namespace core::json
