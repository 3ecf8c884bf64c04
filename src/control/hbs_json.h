// The JSON forms of the heartbeat messages that appear as JSON somewhere: the
// liveness and rule requests (logged by the heartbeat client; the liveness one is
// also read from mini hosts; the rule request has no Count, left out as empty), a
// watched process and a kernel-log rule (answered to mini hosts, read from
// agent-sink's answers file). Keys are the message's field names; encoding leaves
// empty fields out, decoding accepts any of them. Plain records, no state.
#pragma once

#include <cstdint>
#include <string>

namespace control {

struct HeartbeatRequestJson {
  std::string Ip;
  std::string SessionId;
  int64_t TimeStamp = 0;
  int64_t Count = 0;
  static constexpr bool kOmitEmpty = true;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("Ip", s.Ip);
    v("SessionId", s.SessionId);
    v("TimeStamp", s.TimeStamp);
    v("Count", s.Count);
  }
};

struct MonitorProcessJson {
  std::string ProcessName;
  int32_t ProcessType = 0;
  static constexpr bool kOmitEmpty = true;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("ProcessName", s.ProcessName);
    v("ProcessType", s.ProcessType);
  }
};

struct KlogConfJson {
  int64_t Id = 0;
  std::string Name;
  std::string Content;
  int64_t ModifyTime = 0;
  std::string ShortName;
  static constexpr bool kOmitEmpty = true;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("Id", s.Id);
    v("Name", s.Name);
    v("Content", s.Content);
    v("ModifyTime", s.ModifyTime);
    v("ShortName", s.ShortName);
  }
};

}  // namespace control
