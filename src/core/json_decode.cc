/*
 * Implements the non-template half of the JSON binder: scalar decoders for strings, secrets,
 * booleans, doubles and integers, plus case-folded key matching and error texts. Each decoder
 * first calls Expect, which returns false for JSON null so the destination keeps its value, true
 * to go on, or a TypeError built from JsonTypeName and the dotted path in the context. Integer
 * members go through DecodeInteger, which reads the raw token text itself so that fractions,
 * exponents and out-of-range values become type errors rather than syntax errors.
 */
#include "core/json_decode.h"

#include <cctype>
#include <charconv>

#include "core/file.h"

namespace core::json {

// Compares byte by byte after ASCII lowering, so "Addr" matches "aDDR"; bytes are cast to unsigned
// char because tolower on a negative char is undefined.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view JsonTypeName(ondemand::json_type t) {
  switch (t) {
    case ondemand::json_type::array:
      return "array";
    case ondemand::json_type::object:
      return "object";
    case ondemand::json_type::number:
      return "number";
    case ondemand::json_type::string:
      return "string";
    case ondemand::json_type::boolean:
      return "bool";
    case ondemand::json_type::null:
      return "null";
  }
  // Reached only for a json_type value outside the six listed enumerators.
  return "value";
}

absl::Status TypeError(std::string_view json_type, const DecodeContext& ctx,
                       std::string_view type_name) {
  std::string msg = "json: cannot unmarshal ";
  msg += json_type;
  // With an empty path, at the root, the message reads "into value"; otherwise it reads, for
  // example, "into field Spec.Port".
  msg += ctx.path.empty() ? " into value" : " into field " + ctx.path;
  msg += " of type ";
  msg += type_name;
  return absl::InvalidArgumentError(msg);
}

absl::StatusOr<bool> Expect(ondemand::value& v, ondemand::json_type want, const DecodeContext& ctx,
                            std::string_view type_name) {
  ondemand::json_type t;
  // A failure to read the type is reported as invalid JSON, not as a type mismatch.
  if (auto e = v.type().get(t)) return SyntaxError(e);
  if (t == ondemand::json_type::null) return false;
  if (t != want) return TypeError(JsonTypeName(t), ctx, type_name);
  return true;
}

absl::Status SyntaxError(simdjson::error_code code) {
  return absl::InvalidArgumentError(std::string("invalid JSON: ") + simdjson::error_message(code));
}

namespace {

// "number 1.5": how a refused number is named in a message.
std::string NumberText(std::string_view raw) { return "number " + std::string(TrimSpace(raw)); }

}  // namespace

absl::Status DecodeInto(ondemand::value v, std::string* out, DecodeContext& ctx) {
  absl::StatusOr<bool> present = Expect(v, ondemand::json_type::string, ctx, "string");
  // Both an error and null return here; null gives false with an OK status, so the string keeps
  // its old contents.
  if (!present.ok() || !*present) return present.status();
  std::string_view s;
  if (auto e = v.get_string().get(s)) return SyntaxError(e);
  out->assign(s);
  return absl::OkStatus();
}

absl::Status DecodeInto(ondemand::value v, SecretText* out, DecodeContext& ctx) {
  // Starts from the current text, so a null writes the same value back; on failure the secret is
  // left unchanged.
  std::string text = out->reveal();
  absl::Status st = DecodeInto(v, &text, ctx);
  if (st.ok()) out->assign(std::move(text));
  return st;
}

absl::Status DecodeInto(ondemand::value v, bool* out, DecodeContext& ctx) {
  absl::StatusOr<bool> present = Expect(v, ondemand::json_type::boolean, ctx, "bool");
  if (!present.ok() || !*present) return present.status();
  if (auto e = v.get_bool().get(*out)) return SyntaxError(e);
  return absl::OkStatus();
}

absl::Status DecodeInto(ondemand::value v, double* out, DecodeContext& ctx) {
  absl::StatusOr<bool> present = Expect(v, ondemand::json_type::number, ctx, "float64");
  if (!present.ok() || !*present) return present.status();
  // Captured before parsing so that an out-of-range number such as 1e999 can be quoted in a type
  // error, while other failures stay syntax errors.
  std::string_view raw = v.raw_json_token();
  if (auto e = v.get_double().get(*out)) {
    if (e == simdjson::NUMBER_OUT_OF_RANGE) {
      return TypeError(NumberText(raw), ctx, "float64");
    }
    return SyntaxError(e);
  }
  return absl::OkStatus();
}

absl::Status DecodeInteger(ondemand::value v, int64_t min, uint64_t max, std::string_view name,
                           DecodeContext& ctx, int64_t* as_signed, uint64_t* as_unsigned) {
  absl::StatusOr<bool> present = Expect(v, ondemand::json_type::number, ctx, name);
  if (!present.ok() || !*present) return present.status();
  // Trimmed so that whitespace around the token does not make from_chars stop short of the end.
  std::string_view raw = TrimSpace(v.raw_json_token());
  // Only plain decimal integers are accepted: "1.0" and "1e3" are refused, as a
  // fraction or exponent for a count is almost always a mistake in the file.
  if (raw.find_first_of(".eE") != std::string_view::npos) {
    return TypeError(NumberText(raw), ctx, name);
  }
  const char* first = raw.data();
  const char* last = raw.data() + raw.size();
  // A leading minus is checked against min and anything else against max: for uint32, min is 0, so
  // "-1" fails, and "4294967296" exceeds max 4294967295.
  if (!raw.empty() && raw.front() == '-') {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || value < min) {
      return TypeError(NumberText(raw), ctx, name);
    }
    *as_signed = value;
    *as_unsigned = 0;
  } else {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || value > max) {
      return TypeError(NumberText(raw), ctx, name);
    }
    *as_unsigned = value;
    *as_signed = static_cast<int64_t>(value);
  }
  // Consume the value so the document iterator moves past it.
  simdjson::error_code consumed =
      raw.front() == '-' ? v.get_int64().error() : v.get_uint64().error();
  // The value was already checked from its text, so an error here comes from the document
  // iterator, not from the range.
  if (consumed) return SyntaxError(consumed);
  return absl::OkStatus();
}

}  // namespace core::json
