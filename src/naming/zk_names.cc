/*
 * Maps between the C library's codes and this client's terms: DecodeWatcherEvent runs a watcher
 * callback's raw type and state through DecodeType and DecodeState, StateName, EventTypeName and
 * TextForm render the results, ZkErrorText words a result code, and ValidZkPath checks a path
 * before a request goes out. None of the functions keep state.
 */
#include "naming/zk_names.h"

#include <zookeeper/zookeeper.h>

#include "core/format.h"

namespace naming {

std::string_view StateName(int code) {
  switch (code) {
    case kStateUnknown:
      return "StateUnknown";
    case kStateDisconnected:
      return "StateDisconnected";
    case kStateConnecting:
      return "StateConnecting";
    case kStateAuthFailed:
      return "StateAuthFailed";
    case kStateConnectedReadOnly:
      return "StateConnectedReadOnly";
    case kStateSaslAuthenticated:
      return "StateSaslAuthenticated";
    case kStateExpired:
      return "StateExpired";
    case kStateConnected:
      return "StateConnected";
    case kStateHasSession:
      return "StateHasSession";
  }
  // Reached for any code the switch does not list, such as 2 or 999.
  return "unknown state";
}

std::string_view EventTypeName(ZkEventType type) {
  switch (type) {
    case ZkEventType::kSession:
      return "EventSession";
    case ZkEventType::kNodeCreated:
      return "EventNodeCreated";
    case ZkEventType::kNodeDeleted:
      return "EventNodeDeleted";
    case ZkEventType::kNodeDataChanged:
      return "EventNodeDataChanged";
    case ZkEventType::kNodeChildrenChanged:
      return "EventNodeChildrenChanged";
    case ZkEventType::kNotWatching:
      return "EventNotWatching";
  }
  return "EventUnknown";
}

std::string TextForm(const ZkEvent& e) {
  return core::Sprintf("{Type:%s State:%s Path:%s Err:%s}", EventTypeName(e.type),
                       StateName(e.state), e.path, e.err);
}

namespace {

// The library's codes are link-time constants, not usable as case labels.
ZkEventType DecodeType(int type) {
  if (type == ZOO_SESSION_EVENT) return ZkEventType::kSession;
  if (type == ZOO_CHILD_EVENT) return ZkEventType::kNodeChildrenChanged;
  if (type == ZOO_DELETED_EVENT) return ZkEventType::kNodeDeleted;
  if (type == ZOO_CREATED_EVENT) return ZkEventType::kNodeCreated;
  if (type == ZOO_CHANGED_EVENT) return ZkEventType::kNodeDataChanged;
  return ZkEventType::kNotWatching;
}

int DecodeState(int state) {
  if (state == ZOO_CONNECTED_STATE) return kStateHasSession;
  if (state == ZOO_CONNECTING_STATE || state == ZOO_ASSOCIATING_STATE) return kStateConnecting;
  if (state == ZOO_READONLY_STATE) return kStateConnectedReadOnly;
  if (state == ZOO_EXPIRED_SESSION_STATE) return kStateExpired;
  if (state == ZOO_AUTH_FAILED_STATE) return kStateAuthFailed;
  // 0 is the state of a handle being closed.
  if (state == ZOO_NOTCONNECTED_STATE || state == 0) return kStateDisconnected;
  return kStateUnknown;
}

}  // namespace

ZkEvent DecodeWatcherEvent(int type, int state, const char* path) {
  // The path is copied into the event's string, so the library's buffer need not outlive the
  // callback.
  return ZkEvent{DecodeType(type), DecodeState(state), path != nullptr ? path : "", ""};
}

std::string ZkErrorText(int rc) {
  switch (rc) {
    case ZNONODE:
      return "zk: node does not exist";
    case ZNOAUTH:
      return "zk: not authenticated";
    case ZBADVERSION:
      return "zk: version conflict";
    case ZNOCHILDRENFOREPHEMERALS:
      return "zk: ephemeral nodes may not have children";
    case ZNODEEXISTS:
      return "zk: node already exists";
    case ZNOTEMPTY:
      return "zk: node has children";
    case ZSESSIONEXPIRED:
      return "zk: session has been expired by the server";
    case ZINVALIDACL:
      return "zk: invalid ACL specified";
    case ZAUTHFAILED:
      return "zk: client authentication failed";
    case ZCLOSING:
      return "zk: zookeeper is closing";
    case ZSESSIONMOVED:
      return "zk: session moved to another server, so operation is ignored";
    case ZCONNECTIONLOSS:
      return "zk: connection closed";
    case ZOPERATIONTIMEOUT:
      return "zk: operation timeout";
    case ZBADARGUMENTS:
      return "zk: bad arguments";
    case ZINVALIDSTATE:
      return "zk: invalid state";
  }
  // Codes not listed fall back to the library's own zerror text under the same "zk: " prefix, or
  // "zk: unknown error" when zerror gives null.
  const char* text = zerror(rc);
  return std::string("zk: ") + (text ? text : "unknown error");
}

bool ValidZkPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  // Checked up front so the loop never meets an empty last piece: "/a/" is refused here.
  if (path.back() == '/') return false;
  // Traced for "/a/b": start 1 finds '/' at 2, piece "a"; start 3 finds none, end 4, piece "b";
  // start 5 ends the loop and the path passes. For "/a//b" the piece between the two slashes is
  // empty and it fails.
  size_t start = 1;
  // With the trailing slash ruled out, the last piece ends at path.size() and start then moves to
  // size()+1, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    for (char c : piece) {
      auto u = static_cast<unsigned char>(c);
      // Only bytes below 0x20 and 0x7f are refused; bytes 0x80 and above pass, so UTF-8 names are
      // kept.
      if (u < 0x20 || u == 0x7f) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace naming
