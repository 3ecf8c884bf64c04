// Forwarding of complete requests pushed by local programs (the push endpoints)
// to the main or the gray transfer service, over a connection opened for the call.
// The pushed token is forwarded as it came; the agent's own token is not used.
// Besides the error, each operation gives a result table that the HTTP layer sends
// back to the pushing program as a JSON object:
//
//   key          ThirdPartUpload                        ThirdPartGaryUpload
//   "Total"      values in the request                  the same
//   "Valid"      0, then the accepted count              set on success unless all rejected
//   "Invalid"    set when the server rejected values     0, then the rejected count
//   "SessionId"  the pushed SessionId as it came         -
//   "SessionID"  -                                       the pushed SessionId as it came
//   "Message"    the outcome                             the outcome
//   "RetCode"    110104..110109 on refusals              never
//
// Safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "absl/status/status.h"
#include "telvanor3.pb.h"

namespace delivery {

// RetCodes of ThirdPartUpload.
inline constexpr int64_t kRetEmptyPoint = 110104;     // the request holds no values
inline constexpr int64_t kRetNoTransferAddr = 110105; // no transfer server address
inline constexpr int64_t kRetConnectFailed = 110106;  // opening the connection failed
inline constexpr int64_t kRetNoToken = 110107;        // the request has no token
inline constexpr int64_t kRetCallFailed = 110108;     // the call failed
inline constexpr int64_t kRetAllInvalid = 110109;     // the server rejected every value

using ResultValue = std::variant<int64_t, std::string>;
using ResultTable = std::map<std::string, ResultValue>;

struct UploadOutcome {
  absl::Status status;
  ResultTable table;
};

// The table as one compact JSON object, keys in byte order.
std::string ResultTableJson(const ResultTable& table);

// Forwards `request` to the main service (`transfer.addr` or "transferns"). An
// empty Ip becomes the configured `ip`, an empty SessionId a fresh one. `retry` is
// 0 for a first attempt (only then is the request logged).
UploadOutcome ThirdPartUpload(telvanor3::TransferRequest request, int retry);
// The same for the gray service ("transfergray").
UploadOutcome ThirdPartGaryUpload(telvanor3::TransferRequest request, int retry);

}  // namespace delivery
