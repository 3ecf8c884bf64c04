// The record format of spool files: one MetricValue per line.
//
//   spool-file = *( record LF )          ; a last record without LF is still read
//   record     = json-object / ""        ; "" when Value is NaN or infinite
//   json-object: {"Metric":..,"Endpoint":..,"Tags":..,"Value":..,"Timestamp":..,
//                 "MetricType":..,"Frequency":..} in this order, compact, empty
//                 members left out (the agent's JSON encoder, core/json_encode.h)
//
// Reading follows the agent's JSON binder (core/json_decode.h): keys match without
// regard to ASCII case, unknown keys are skipped, null leaves a member empty, a
// wrong type or a fraction for Timestamp/Frequency is an error. The common case is
// decoded by a specialised reader; anything it does not take goes through the
// binder, so both give the same values and the same error texts.
// Safe for concurrent use (one parser per thread).
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "metrics/metric_value.h"

namespace delivery {

// Appends the record of `value` and a line feed to `out`. Returns false when the
// value has no JSON form (non-finite Value): only the line feed is appended then.
bool AppendSpoolRecord(std::string& out, const metrics::MetricValue& value);

// Decodes one record (without its line feed) into `out`, which should be freshly
// constructed. `capacity` is the number of readable bytes from `line.data()` on and
// must be at least line.size() + kSpoolRecordPadding; the bytes past the line are
// read but never changed.
absl::Status DecodeSpoolRecord(std::string_view line, size_t capacity, metrics::MetricValue* out);

// Decodes a record held anywhere (copies it into a padded buffer first).
absl::Status DecodeSpoolRecord(std::string_view line, metrics::MetricValue* out);

// Bytes that must be readable after a line handed to DecodeSpoolRecord.
extern const size_t kSpoolRecordPadding;

}  // namespace delivery
