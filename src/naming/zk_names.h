// The vocabulary of the ZooKeeper client: state codes and their names, event
// types, the error texts of the C library's result codes, the check of node paths,
// and the one decoder that turns what the C library's watcher callback reports
// (type and state) into a ZkEvent. Pure functions, safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace naming {

// Client state codes, as events and ZkClient::State() report them.
inline constexpr int kStateUnknown = -1;
inline constexpr int kStateDisconnected = 0;
inline constexpr int kStateConnecting = 1;
inline constexpr int kStateAuthFailed = 4;
inline constexpr int kStateConnectedReadOnly = 5;
inline constexpr int kStateSaslAuthenticated = 6;
inline constexpr int kStateExpired = -112;
inline constexpr int kStateConnected = 100;
inline constexpr int kStateHasSession = 101;

// "StateConnecting", "StateHasSession", ...; a code without a name gives
// "unknown state".
std::string_view StateName(int code);

enum class ZkEventType {
  kSession,
  kNodeCreated,
  kNodeDeleted,
  kNodeDataChanged,
  kNodeChildrenChanged,
  kNotWatching,
};
// "EventSession", "EventNodeChildrenChanged", ...
std::string_view EventTypeName(ZkEventType type);

// A state change (kSession) or a watch event.
struct ZkEvent {
  ZkEventType type = ZkEventType::kSession;
  int state = kStateUnknown;
  std::string path;
  std::string err;  // why a watch was dropped (kNotWatching), else empty
};
// An event's text form: "{Type:EventNodeChildrenChanged State:StateHasSession Path:/a Err:}".
std::string TextForm(const ZkEvent& e);

// What one call of the C library's watcher callback means, in this client's terms.
// Types: session, node created / deleted / data changed / children changed; every
// other type (the library's "not watching") is kNotWatching. States: the library's
// connected state is kStateHasSession (it reports it once the session is
// established), connecting and associating are kStateConnecting, read-only is
// kStateConnectedReadOnly, expired and authentication failure keep their meaning, a
// closed or not connected handle is kStateDisconnected, anything else
// kStateUnknown. `path` may be null (session events carry none): "".
ZkEvent DecodeWatcherEvent(int type, int state, const char* path);

// "zk: node does not exist" and the other texts of the C library's result codes.
std::string ZkErrorText(int rc);

// The error of a read on a malformed path, and of reads once no server took the
// client.
inline constexpr char kZkInvalidPath[] = "zk: invalid path";
inline constexpr char kZkNoServer[] = "zk: could not connect to a server";

// True for an absolute node path the server accepts: "/" or "/" followed by
// pieces separated by single "/", none empty, "." or "..", none holding a control
// character; no trailing "/".
bool ValidZkPath(std::string_view path);

}  // namespace naming
