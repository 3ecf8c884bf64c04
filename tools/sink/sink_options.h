// agent-sink's command line: long options only, a value either as the next word or
// after "=".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace sink {

struct Options {
  std::string listen = "127.0.0.1:0";   // address to serve on; port 0 picks a free one
  std::string port_file;                 // the chosen port is written here once serving
  std::string zk;                        // ZooKeeper connection string
  std::vector<std::string> register_paths;  // service paths to register under
  std::string advertise_ip;              // ip of the name-node record; default: listen host
  std::string hbs_file;                  // JSON answers of the heartbeat calls
  std::string fail_file;                 // while it exists transfer calls fail
  std::string hbs_fail_file;             // while it exists heartbeat calls fail
  bool summary = false;                  // live per-metric counts instead of JSON lines
  bool invalid_all = false;              // answer Invalid = number of values
  int64_t invalid = 0;                   // answer Invalid = this
  int64_t latency = 0;                   // Latency reported in transfer answers
  int64_t delay_ms = 0;                  // wait before answering
  int64_t fail_percent = 0;              // this share of transfer calls fails (0-100)
  std::string token;                     // when set, other tokens are refused
  bool help = false;
};

// Parses the words after the program name. Errors name the offending word.
absl::StatusOr<Options> ParseOptions(const std::vector<std::string>& args);

std::string HelpText();

// Whether transfer call number `call` (counted from 0) fails when `percent` of all
// calls are to fail. The failures are spread evenly: of any 100 consecutive calls
// exactly `percent` fail, so a run's share is exact rather than random.
bool FailsCall(int64_t call, int64_t percent);

}  // namespace sink
