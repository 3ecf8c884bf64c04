// The command-line upload mode (-u -d '<json>'): hands one JSON body to the
// running agent's /api/update on the loopback address and ends the process. Run
// by main after loading the configuration and before anything of the daemon
// starts; single-threaded.
#pragma once

#include <string>
#include <string_view>

namespace collect {

// What the upload mode prints (one line, ending in a line feed) and its exit status.
struct UploadResult {
  std::string line;
  int status = 1;
};

// The upload itself, without ending the process: a body shorter than 32 bytes
// gives "invalid input <data>" (nothing is posted); otherwise the body is POSTed
// with Content-Type application/json to http://127.0.0.1:<port>/api/update with
// no time limit. Status 200 gives "success" (status 0); another status "error:
// <answer body>"; a transport failure "error: <error>" (both status 1).
UploadResult UploadTo(std::string_view data, int64_t port);

// UploadTo with `http.listen_port`, prints its line on standard output and ends the
// process with its status. Never returns.
[[noreturn]] void Update(std::string_view data);

}  // namespace collect
