// The JSON binder: decodes a JSON text into plain records (see json_record.h for
// the Visit convention). It is built on simdjson's on-demand parser, a heavy
// header: include this file only where texts are decoded.
//
// Decoding rules: keys match members without regard to ASCII letter case (an exact
// match wins over a folded one); keys that name no member are skipped; a repeated
// key keeps its last value; null leaves a member as it is. A value of the wrong
// JSON type, a fraction or exponent for an integer member, or a number outside the
// member's range is an error naming the first offending field:
//   json: cannot unmarshal <json type> into field <path> of type <type>
// Member types: std::string, bool, int32_t, int64_t, uint32_t, uint64_t, double,
// std::vector<T>, std::map<std::string, T>, records, core::Synced<T>.
// Safe for concurrent use (one parser per thread).
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "core/json_record.h"
#include "core/secret.h"
#include "core/synced.h"

namespace core::json {

namespace ondemand = simdjson::ondemand;

// Decoding state: the dotted path of the member being decoded, for messages.
struct DecodeContext {
  std::string path;
};

bool EqualFold(std::string_view a, std::string_view b);
std::string_view JsonTypeName(ondemand::json_type t);
absl::Status TypeError(std::string_view json_type, const DecodeContext& ctx,
                       std::string_view type_name);
absl::Status SyntaxError(simdjson::error_code code);
// Checks the JSON type of `v`: true when it is `want`, false for null (the member is
// left as it is), a TypeError naming `type_name` for anything else.
absl::StatusOr<bool> Expect(ondemand::value& v, ondemand::json_type want, const DecodeContext& ctx,
                            std::string_view type_name);

// Calls `fn(key, field)` for each member of the object `v` in order (null: none).
template <typename Fn>
absl::Status ForEachField(ondemand::value v, DecodeContext& ctx, Fn&& fn) {
  absl::StatusOr<bool> present = Expect(v, ondemand::json_type::object, ctx, "object");
  if (!present.ok() || !*present) return present.status();
  ondemand::object obj;
  if (auto e = v.get_object().get(obj)) return SyntaxError(e);
  for (auto item : obj) {
    ondemand::field field;
    if (auto e = std::move(item).get(field)) return SyntaxError(e);
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return SyntaxError(e);
    std::string k(key);  // the key's buffer is reused by the next field
    if (absl::Status st = fn(k, field); !st.ok()) return st;
  }
  return absl::OkStatus();
}

absl::Status DecodeInto(ondemand::value v, std::string* out, DecodeContext& ctx);
absl::Status DecodeInto(ondemand::value v, bool* out, DecodeContext& ctx);
absl::Status DecodeInto(ondemand::value v, double* out, DecodeContext& ctx);
absl::Status DecodeInteger(ondemand::value v, int64_t min, uint64_t max, std::string_view name,
                           DecodeContext& ctx, int64_t* as_signed, uint64_t* as_unsigned);

template <typename T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)absl::Status
    DecodeInto(ondemand::value v, T* out, DecodeContext& ctx) {
  constexpr std::string_view kName = std::is_same_v<T, int32_t>    ? "int32"
                                     : std::is_same_v<T, int64_t>  ? "int64"
                                     : std::is_same_v<T, uint32_t> ? "uint32"
                                     : std::is_same_v<T, uint64_t> ? "uint64"
                                                                   : "int";
  int64_t s = 0;
  uint64_t u = 0;
  absl::Status st =
      DecodeInteger(v, std::numeric_limits<T>::min(),
                    static_cast<uint64_t>(std::numeric_limits<T>::max()), kName, ctx, &s, &u);
  if (!st.ok()) return st;
  if constexpr (std::is_signed_v<T>) {
    *out = static_cast<T>(s);
  } else {
    *out = static_cast<T>(u);
  }
  return absl::OkStatus();
}

absl::Status DecodeInto(ondemand::value v, SecretText* out, DecodeContext& ctx);

template <typename T>
absl::Status DecodeInto(ondemand::value v, Synced<T>* out, DecodeContext& ctx) {
  T value = out->Get();
  absl::Status st = DecodeInto(v, &value, ctx);
  if (st.ok()) out->Set(std::move(value));
  return st;
}

template <Record T>
absl::Status DecodeInto(ondemand::value v, T* out, DecodeContext& ctx);

template <typename T>
absl::Status DecodeInto(ondemand::value v, std::vector<T>* out, DecodeContext& ctx) {
  absl::StatusOr<bool> present = Expect(v, ondemand::json_type::array, ctx, "list");
  if (!present.ok()) return present.status();
  out->clear();
  if (!*present) return absl::OkStatus();
  ondemand::array arr;
  if (auto e = v.get_array().get(arr)) return SyntaxError(e);
  for (auto item : arr) {
    ondemand::value iv;
    if (auto e = item.get(iv)) return SyntaxError(e);
    T element{};
    if (absl::Status st = DecodeInto(iv, &element, ctx); !st.ok()) return st;
    out->push_back(std::move(element));
  }
  return absl::OkStatus();
}

template <typename T>
absl::Status DecodeInto(ondemand::value v, std::map<std::string, T>* out, DecodeContext& ctx) {
  return ForEachField(v, ctx, [&](std::string& key, ondemand::field& field) {
    ondemand::value fv = field.value();
    T element{};
    if (absl::Status st = DecodeInto(fv, &element, ctx); !st.ok()) return st;
    (*out)[std::move(key)] = std::move(element);
    return absl::OkStatus();
  });
}

template <Record T>
absl::Status DecodeInto(ondemand::value v, T* out, DecodeContext& ctx) {
  return ForEachField(v, ctx, [&](const std::string& key, ondemand::field& field) {
    // Find the member: an exact name first, else a folded one.
    std::string_view member_name;
    T::Visit(*out, [&](std::string_view name, auto&) {
      if (member_name.empty() && name == key) member_name = name;
    });
    if (member_name.empty()) {
      T::Visit(*out, [&](std::string_view name, auto&) {
        if (member_name.empty() && EqualFold(name, key)) member_name = name;
      });
    }
    if (member_name.empty()) return absl::OkStatus();  // unknown keys are skipped
    ondemand::value fv = field.value();
    absl::Status st;
    size_t path_len = ctx.path.size();
    if (!ctx.path.empty()) ctx.path += '.';
    ctx.path += member_name;
    T::Visit(*out, [&](std::string_view name, auto& member) {
      if (name == member_name) st = DecodeInto(fv, &member, ctx);
    });
    if (st.ok()) ctx.path.resize(path_len);
    return st;
  });
}

// Decodes a whole JSON text into `out` (a record, list or table). `out` should be
// freshly constructed: members whose keys are absent keep their values.
template <typename T>
absl::Status Decode(std::string_view text, T* out) {
  thread_local ondemand::parser parser;
  simdjson::padded_string padded(text);
  ondemand::document doc;
  if (auto e = parser.iterate(padded).get(doc)) return SyntaxError(e);
  ondemand::value root;
  if (auto e = doc.get_value().get(root)) return SyntaxError(e);
  DecodeContext ctx;
  if (absl::Status st = DecodeInto(root, out, ctx); !st.ok()) return st;
  // current_location fails only when the whole input has been consumed.
  if (!doc.current_location().error()) {
    return absl::InvalidArgumentError("invalid JSON: trailing content");
  }
  return absl::OkStatus();
}

}  // namespace core::json
