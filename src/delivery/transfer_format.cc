/*
 * Builds log text for transfer requests and responses. Protobuf messages go through the
 * single-line text printer. Responses and text-value requests are first copied into small view
 * structs, whose Visit gives each field with its JSON key to core::json::Encode. RequestText masks
 * the token by moving it out, printing and moving it back, so the request must not be used by
 * another thread while the text is made.
 */
#include "delivery/transfer_format.h"

#include <google/protobuf/text_format.h>

#include <utility>
#include <vector>

#include "core/json_encode.h"
#include "core/secret.h"

namespace delivery {
namespace {

struct ResponseView {
  int64_t Total = 0;
  int64_t Invalid = 0;
  int64_t Latency = 0;
  std::string Message;
  std::string SessionId;
  // Visit hands the visitor each field together with its JSON key, in this order.
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("Total", s.Total);
    v("Invalid", s.Invalid);
    v("Latency", s.Latency);
    v("Message", s.Message);
    v("SessionId", s.SessionId);
  }
};

// A template so that the same view serves both TransferResponse and TransferStringResponse, which
// have the same accessors.
template <class R>
std::string ResponseJsonOf(const R& r) {
  ResponseView view{r.total(), r.invalid(), r.latency(), r.message(), r.sessionid()};
  return core::json::Encode(view);
}

struct StringValueView {
  std::string metric;
  std::string endpoint;
  std::string tags;
  std::string value;
  int64_t timestamp = 0;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("metric", s.metric);
    v("endpoint", s.endpoint);
    v("tags", s.tags);
    v("value", s.value);
    v("timestamp", s.timestamp);
  }
};

struct StringRequestView {
  std::string sessionid;
  std::string ip;
  std::vector<StringValueView> metricvalues;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("sessionid", s.sessionid);
    v("ip", s.ip);
    v("metricvalues", s.metricvalues);
  }
};

}  // namespace

std::string MessageText(const google::protobuf::Message& message) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  // UTF-8 escaping prints non-ASCII text as is rather than as octal escapes.
  printer.SetUseUtf8StringEscaping(true);
  std::string text;
  printer.PrintToString(message, &text);
  // Single-line mode leaves a blank after the last field.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string RequestText(telvanor3::TransferRequest& request) {
  // The token is moved out, so the mask replaces it without a copy; the original is moved back
  // after printing.
  std::string token = std::move(*request.mutable_token());
  request.set_token(std::string(core::kSecretMask));
  std::string text = MessageText(request);
  request.set_token(std::move(token));
  return text;
}

std::string ResponseJson(const telvanor3::TransferResponse& response) {
  return ResponseJsonOf(response);
}

std::string ResponseJson(const telvanor3::TransferStringResponse& response) {
  return ResponseJsonOf(response);
}

std::string StringRequestJson(const telvanor3::TransferStringRequest& request) {
  StringRequestView view;
  view.sessionid = request.sessionid();
  view.ip = request.ip();
  view.metricvalues.reserve(request.metricvalues_size());
  for (const auto& mv : request.metricvalues()) {
    // Here the value is a text, unlike the double of the main send path.
    view.metricvalues.push_back(
        StringValueView{mv.metric(), mv.endpoint(), mv.tags(), mv.value(), mv.timestamp()});
  }
  return core::json::Encode(view);
}

}  // namespace delivery
