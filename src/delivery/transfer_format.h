// How the transfer client shows requests and responses in log lines.
//
// Requests: protobuf text format on one line, the token shown as "******".
// Responses: {"Total":n,"Invalid":n,"Latency":n,"Message":"..","SessionId":".."},
// every key present. Text-value requests: {"sessionid":..,"ip":..,"metricvalues":
// [{"metric":..,"endpoint":..,"tags":..,"value":"..","timestamp":n},...]}, every key
// present and no token. Pure functions.
#pragma once

#include <string>

#include <google/protobuf/message.h>

#include "telvanor3.pb.h"

namespace delivery {

// Any message in protobuf text format on one line (for responses and requests
// that carry no secret).
std::string MessageText(const google::protobuf::Message& message);

// The request in text format with its token masked. The request is unchanged on
// return (the token is swapped out only while the text is made).
std::string RequestText(telvanor3::TransferRequest& request);

std::string ResponseJson(const telvanor3::TransferResponse& response);
std::string ResponseJson(const telvanor3::TransferStringResponse& response);

std::string StringRequestJson(const telvanor3::TransferStringRequest& request);

}  // namespace delivery
