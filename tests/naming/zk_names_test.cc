/*
 * Tests the naming helpers. StateName turns state numbers into text, and TextForm prints an event
 * as {Type State Path Err}. DecodeWatcherEvent turns a library watcher callback's type, state and
 * path into a ZkEvent. ValidZkPath applies the server's path rules, and ZkErrorText maps library
 * result codes to messages prefixed with "zk: ".
 */
#include "naming/zk_names.h"

#include <gtest/gtest.h>
#include <zookeeper/zookeeper.h>

#include <string>

namespace naming {
namespace {

// Numbers without a name, such as 2 and 3, fall back to "unknown state" rather than failing.
TEST(ZkStateTest, NamesEveryKnownState) {
  EXPECT_EQ(StateName(-1), "StateUnknown");
  EXPECT_EQ(StateName(0), "StateDisconnected");
  EXPECT_EQ(StateName(1), "StateConnecting");
  EXPECT_EQ(StateName(4), "StateAuthFailed");
  EXPECT_EQ(StateName(5), "StateConnectedReadOnly");
  EXPECT_EQ(StateName(6), "StateSaslAuthenticated");
  EXPECT_EQ(StateName(-112), "StateExpired");
  EXPECT_EQ(StateName(100), "StateConnected");
  EXPECT_EQ(StateName(101), "StateHasSession");
  EXPECT_EQ(StateName(2), "unknown state");
  EXPECT_EQ(StateName(3), "unknown state");
}

TEST(ZkEventTextTest, ShowsEveryField) {
  EXPECT_EQ(TextForm(ZkEvent{ZkEventType::kNodeChildrenChanged, kStateHasSession, "/a", ""}),
            "{Type:EventNodeChildrenChanged State:StateHasSession Path:/a Err:}");
  EXPECT_EQ(TextForm(ZkEvent{ZkEventType::kNotWatching, kStateDisconnected, "/s/b",
                             "zk: connection closed"}),
            "{Type:EventNotWatching State:StateDisconnected Path:/s/b Err:zk: connection closed}");
  // The unknown state uses the same fallback text, and an empty path leaves nothing after "Path:".
  EXPECT_EQ(TextForm(ZkEvent{ZkEventType::kSession, 42, "", ""}),
            "{Type:EventSession State:unknown state Path: Err:}");
}

TEST(ZkWatcherDecodeTest, TurnsLibraryTypeAndStateIntoAnEvent) {
  struct Case {
    const char* name;
    int type;
    int state;
    ZkEventType want_type;
    int want_state;
  };
  // The library's connected state becomes HasSession, not Connected. Connecting and associating
  // both become Connecting, and a state outside the table becomes kStateUnknown.
  const Case cases[] = {
      {"session established", ZOO_SESSION_EVENT, ZOO_CONNECTED_STATE, ZkEventType::kSession,
       kStateHasSession},
      {"session connecting", ZOO_SESSION_EVENT, ZOO_CONNECTING_STATE, ZkEventType::kSession,
       kStateConnecting},
      {"session associating", ZOO_SESSION_EVENT, ZOO_ASSOCIATING_STATE, ZkEventType::kSession,
       kStateConnecting},
      {"session expired", ZOO_SESSION_EVENT, ZOO_EXPIRED_SESSION_STATE, ZkEventType::kSession,
       kStateExpired},
      {"authentication failed", ZOO_SESSION_EVENT, ZOO_AUTH_FAILED_STATE, ZkEventType::kSession,
       kStateAuthFailed},
      {"read-only server", ZOO_SESSION_EVENT, ZOO_READONLY_STATE, ZkEventType::kSession,
       kStateConnectedReadOnly},
      {"not connected", ZOO_SESSION_EVENT, ZOO_NOTCONNECTED_STATE, ZkEventType::kSession,
       kStateDisconnected},
      {"unheard-of state", ZOO_SESSION_EVENT, 12345, ZkEventType::kSession, kStateUnknown},
      {"children changed", ZOO_CHILD_EVENT, ZOO_CONNECTED_STATE, ZkEventType::kNodeChildrenChanged,
       kStateHasSession},
      {"node deleted", ZOO_DELETED_EVENT, ZOO_CONNECTED_STATE, ZkEventType::kNodeDeleted,
       kStateHasSession},
      {"node created", ZOO_CREATED_EVENT, ZOO_CONNECTED_STATE, ZkEventType::kNodeCreated,
       kStateHasSession},
      {"data changed", ZOO_CHANGED_EVENT, ZOO_CONNECTED_STATE, ZkEventType::kNodeDataChanged,
       kStateHasSession},
      {"watch dropped", ZOO_NOTWATCHING_EVENT, ZOO_CONNECTED_STATE, ZkEventType::kNotWatching,
       kStateHasSession},
  };
  for (const Case& c : cases) {
    // In every case the path is passed through unchanged and err stays empty.
    ZkEvent e = DecodeWatcherEvent(c.type, c.state, "/svc");
    EXPECT_EQ(e.type, c.want_type) << c.name;
    EXPECT_EQ(e.state, c.want_state) << c.name;
    EXPECT_EQ(e.path, "/svc") << c.name;
    EXPECT_EQ(e.err, "") << c.name;
  }
  // Session events come without a path.
  EXPECT_EQ(DecodeWatcherEvent(ZOO_SESSION_EVENT, ZOO_CONNECTED_STATE, nullptr).path, "");
}

TEST(ZkPathTest, AcceptsOnlyPathsTheServerTakes) {
  struct Case {
    std::string path;
    bool valid;
  };
  // Valid paths are absolute and have no trailing slash and no empty component. A component that
  // is exactly "." or ".." is refused, while names that only start with dots pass. Tab, NUL and
  // DEL characters are refused.
  const Case cases[] = {
      {"/", true},
      {"/svc", true},
      {"/svc/transfer/10.0.0.1:9000", true},
      {"/a.b/..c/.d", true},
      {"", false},
      {"svc", false},
      {"relative/x", false},
      {"/svc/", false},
      {"//svc", false},
      {"/svc//a", false},
      {"/svc/.", false},
      {"/svc/../a", false},
      {"/svc/a\tb", false},
      {std::string("/svc/a\0b", 8), false},
      {"/svc/a\x7f", false},
  };
  // The path is quoted in the failure message so that an empty or whitespace-bearing path stays
  // visible.
  for (const Case& c : cases) EXPECT_EQ(ValidZkPath(c.path), c.valid) << '"' << c.path << '"';
}

TEST(ZkErrorTextTest, NamesTheLibraryResultCodes) {
  // Codes with a text of their own get that text, and the rest use the library's zerror text
  // behind the same prefix.
  EXPECT_EQ(ZkErrorText(ZNONODE), "zk: node does not exist");
  EXPECT_EQ(ZkErrorText(ZCONNECTIONLOSS), "zk: connection closed");
  EXPECT_EQ(ZkErrorText(ZSESSIONEXPIRED), "zk: session has been expired by the server");
  EXPECT_EQ(ZkErrorText(ZCLOSING), "zk: zookeeper is closing");
  EXPECT_EQ(ZkErrorText(ZINVALIDSTATE), "zk: invalid state");
  // Codes without a text of ours take the library's, behind the same prefix.
  EXPECT_EQ(ZkErrorText(ZMARSHALLINGERROR), std::string("zk: ") + zerror(ZMARSHALLINGERROR));
}

}  // namespace
}  // namespace naming
