/*
 * Turns agent-sink's command line into an Options value and decides which transfer calls the
 * fail-percent setting makes fail. ParseOptions walks the words once, taking a value either after
 * "=" or as the next word. It checks numbers through ParseInt and register paths on the spot, and
 * only after the loop checks that --register comes with --zk. HelpText holds the usage printed on
 * errors and for --help. FailsCall keeps no state: the caller passes in the running call number.
 */
#include "sink_options.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace sink {
namespace {

// Accepts only decimal digits that fill the whole text: "12x", "+5", " 5", "" and values beyond
// int64 all fail, and so does anything below zero, such as "-3". The option name goes into the
// message.
absl::Status ParseInt(const std::string& name, const std::string& text, int64_t* out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *out);
  if (ec != std::errc() || p != end || *out < 0) {
    return absl::InvalidArgumentError("--" + name + " needs a non-negative integer, got \"" +
                                      text + "\"");
  }
  return absl::OkStatus();
}

}  // namespace

std::string HelpText() {
  return R"(Usage: agent-sink [options]
A local transfer and heartbeat server for the agent: receives values over gRPC
(telvanor3.Transfer) and prints each one as a JSON line on standard output, answers
heartbeat calls (telvanor3.HeartBeater), and registers itself in ZooKeeper.

  --listen HOST:PORT    serve here (default 127.0.0.1:0: a free loopback port)
  --port-file PATH      write the chosen port to PATH once serving
  --zk HOSTS            ZooKeeper connection string, e.g. 127.0.0.1:2181
  --register PATH       register an ephemeral instance under the service PATH
                        (repeatable; missing parent nodes are created)
  --advertise-ip IP     address in the registered record (default: the HOST of --listen)
  --hbs-file PATH       JSON file with the heartbeat answers, read at every call:
                        {"MonitorItems":[{"Id":1,"Frequency":60,"ScriptName":"a.sh",...}],
                         "MonitorProcesses":[{"ProcessName":"sshd","ProcessType":1}],
                         "MonitorPorts":[22],
                         "KlogConfs":[{"Id":1,"Name":"oom","Content":"Out of memory",...}]}
  --summary             print a live count per metric instead of the values
  --fail-file PATH      while PATH exists every transfer call fails with UNAVAILABLE
  --hbs-fail-file PATH  while PATH exists every heartbeat call fails with UNAVAILABLE
  --invalid N|all       answer Invalid N, or the number of values received
  --latency MS          Latency reported in transfer answers
  --delay-ms MS         wait this long before answering transfer calls
  --fail-percent N      fail N of every 100 transfer calls with UNAVAILABLE (0-100),
                        spread evenly over the calls
  --token TOKEN         refuse transfer calls whose token differs (PERMISSION_DENIED)
  --help                print this text
)";
}

absl::StatusOr<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i];
    // Every word must begin with "--"; a bare word such as "foo" is refused, not ignored.
    if (word.rfind("--", 0) != 0) {
      return absl::InvalidArgumentError("unexpected argument \"" + word + "\"");
    }
    word = word.substr(2);
    std::string value;
    bool has_value = false;
    // "--zk=h:1" splits at the first "=", so a value may itself contain "="; an empty value after
    // "=" still counts as given.
    if (size_t eq = word.find('='); eq != std::string::npos) {
      value = word.substr(eq + 1);
      word = word.substr(0, eq);
      has_value = true;
    }
    // These two take no value: "--summary=1" is an error, and the word after them is never
    // consumed.
    if (word == "help" || word == "summary") {
      if (has_value) return absl::InvalidArgumentError("--" + word + " takes no value");
      (word == "help" ? o.help : o.summary) = true;
      continue;
    }
    static const char* const kWithValue[] = {"listen", "port-file", "zk", "register",
                                             "advertise-ip", "hbs-file", "fail-file",
                                             "hbs-fail-file", "invalid", "latency", "delay-ms",
                                             "fail-percent", "token"};
    // Names must match whole, so an abbreviation such as "--list" is an unknown option.
    if (std::find(std::begin(kWithValue), std::end(kWithValue), word) == std::end(kWithValue)) {
      return absl::InvalidArgumentError("unknown option --" + word);
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return absl::InvalidArgumentError("--" + word + " needs a value");
      // The next word is taken as the value even when it starts with "--", so "--zk --help" sets
      // zk to "--help".
      value = args[++i];
    }
    // Repeating an option overwrites the earlier value, except --register, which collects every
    // path given.
    if (word == "listen") {
      o.listen = value;
    } else if (word == "port-file") {
      o.port_file = value;
    } else if (word == "zk") {
      o.zk = value;
    } else if (word == "register") {
      // "/" alone is accepted; "svc" and "/svc/" are refused.
      if (value.empty() || value.front() != '/' || (value.size() > 1 && value.back() == '/')) {
        return absl::InvalidArgumentError("--register needs an absolute node path, got \"" +
                                          value + "\"");
      }
      o.register_paths.push_back(value);
    } else if (word == "advertise-ip") {
      o.advertise_ip = value;
    } else if (word == "hbs-file") {
      o.hbs_file = value;
    } else if (word == "fail-file") {
      o.fail_file = value;
    } else if (word == "hbs-fail-file") {
      o.hbs_fail_file = value;
    } else if (word == "invalid") {
      // "all" and a number are stored separately; once invalid_all is set, the answer uses it
      // whatever --invalid N says.
      if (value == "all") {
        o.invalid_all = true;
      } else if (absl::Status st = ParseInt(word, value, &o.invalid); !st.ok()) {
        return st;
      }
    } else if (word == "latency") {
      if (absl::Status st = ParseInt(word, value, &o.latency); !st.ok()) return st;
    } else if (word == "delay-ms") {
      if (absl::Status st = ParseInt(word, value, &o.delay_ms); !st.ok()) return st;
    } else if (word == "fail-percent") {
      if (absl::Status st = ParseInt(word, value, &o.fail_percent); !st.ok()) return st;
      // ParseInt has already refused values below 0, so only the upper bound is checked here.
      if (o.fail_percent > 100) {
        return absl::InvalidArgumentError("--fail-percent needs a number from 0 to 100, got \"" +
                                          value + "\"");
      }
    } else if (word == "token") {
      o.token = value;
    }
  }
  // Checked after all words, so --zk and --register may come in either order.
  if (!o.register_paths.empty() && o.zk.empty()) {
    return absl::InvalidArgumentError("--register needs --zk");
  }
  return o;
}

// Example with percent 30: within each hundred, calls 3, 6, 9, 13 and so on fail (for k = 3,
// 4*30/100 = 1 exceeds 3*30/100 = 0), thirty in all. With percent 100 every call fails, because
// (k+1)*100/100 always exceeds k. Negative call numbers and percent 0 never fail.
bool FailsCall(int64_t call, int64_t percent) {
  if (call < 0 || percent <= 0) return false;
  // Call k fails when the running count of failures floor(k * percent / 100)
  // steps up at k + 1.
  const int64_t k = call % 100;
  return (k + 1) * percent / 100 > k * percent / 100;
}

}  // namespace sink
