#include "collect/upload_mode.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "core/stderr_log.h"

namespace collect {
namespace {

// The transport failure in words (the client library names it in one word).
std::string ErrorText(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
      return "could not establish connection";
    case httplib::Error::Read:
      return "could not read the answer";
    case httplib::Error::Write:
      return "could not send the request";
    default:
      return httplib::to_string(error);
  }
}

}  // namespace

UploadResult UploadTo(std::string_view data, int64_t port) {
  if (data.size() < 32) return {"invalid input " + std::string(data) + "\n", 1};
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/update";
  httplib::Client client("127.0.0.1", static_cast<int>(port));
  // No time limit: the agent answers after forwarding, however long that takes.
  constexpr auto kForever = std::chrono::hours(24 * 365);
  client.set_read_timeout(kForever);
  client.set_write_timeout(kForever);
  httplib::Result result = client.Post("/api/update", std::string(data), "application/json");
  if (!result) {
    return {"error: Post \"" + url + "\": " + ErrorText(result.error()) + "\n", 1};
  }
  if (result->status == 200) return {"success\n", 0};
  return {"error: " + result->body + "\n", 1};
}

void Update(std::string_view data) {
  UploadResult result = UploadTo(data, core::Config()->http.listen_port);
  core::PrintStdout(result.line);
  // Nothing else runs in this mode, so there is nothing to stop or flush.
  std::_Exit(result.status);
}

}  // namespace collect
