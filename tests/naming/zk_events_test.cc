/*
 * ZkEventQueue is a bounded FIFO: Push reports false when the event does not fit or the queue is
 * closed. Once closed and drained, Pop and PopFor return a session event in state Disconnected
 * instead of blocking. ZkWatch keeps a single event: the first Fire or Cancel sets it, later ones
 * are refused, and every Wait or WaitFor returns that same event.
 */
#include "naming/zk_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace naming {
namespace {

ZkEvent Session(int state) { return ZkEvent{ZkEventType::kSession, state, "", ""}; }

TEST(ZkEventQueueTest, DropsWhatDoesNotFitAndReportsDisconnectedOnceClosed) {
  ZkEventQueue q;
  // Of eight pushes only the first six are taken, so the test expects room for six events.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(q.Push(Session(kStateConnecting)), i < 6) << i;
  }
  q.Close();
  EXPECT_FALSE(q.Push(Session(kStateConnected)));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(q.Pop().state, kStateConnecting);
  // A closed, drained queue keeps answering Disconnected on every Pop.
  EXPECT_EQ(q.Pop().state, kStateDisconnected);
  EXPECT_EQ(q.Pop().state, kStateDisconnected);
}

TEST(ZkEventQueueTest, PopForGivesEventsInOrderAndNothingWhileOpenAndEmpty) {
  ZkEventQueue q;
  // While the queue is open and empty, a zero-length PopFor returns nothing.
  EXPECT_FALSE(q.PopFor(std::chrono::milliseconds(0)).has_value());
  ASSERT_TRUE(q.Push(Session(kStateConnecting)));
  ASSERT_TRUE(q.Push(Session(kStateHasSession)));
  EXPECT_EQ(q.PopFor(std::chrono::milliseconds(0))->state, kStateConnecting);
  EXPECT_EQ(q.PopFor(std::chrono::milliseconds(0))->state, kStateHasSession);
  EXPECT_FALSE(q.PopFor(std::chrono::milliseconds(0)).has_value());
  q.Close();
  auto closed = q.PopFor(std::chrono::milliseconds(0));
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->type, ZkEventType::kSession);
  EXPECT_EQ(closed->state, kStateDisconnected);
}

TEST(ZkEventQueueTest, PopWaitsForAnEventFromAnotherThread) {
  ZkEventQueue q;
  // Pop blocks until the push arrives, whichever thread runs first.
  std::thread producer([&] { q.Push(Session(kStateHasSession)); });
  EXPECT_EQ(q.Pop().state, kStateHasSession);
  producer.join();
}

TEST(ZkWatchTest, DeliversOnlyTheFirstEvent) {
  ZkWatch w;
  EXPECT_FALSE(w.WaitFor(std::chrono::milliseconds(0)).has_value());
  EXPECT_TRUE(w.Fire(ZkEvent{ZkEventType::kNodeChildrenChanged, kStateHasSession, "/s", ""}));
  EXPECT_FALSE(w.Fire(ZkEvent{ZkEventType::kNodeDeleted, kStateHasSession, "/s", ""}));
  // Cancel after a Fire changes nothing, so the event keeps its empty err.
  w.Cancel("too late");
  ZkEvent e = w.Wait();
  EXPECT_EQ(e.type, ZkEventType::kNodeChildrenChanged);
  EXPECT_EQ(e.err, "");
  // The one event stays: every later wait sees it.
  EXPECT_EQ(w.WaitFor(std::chrono::milliseconds(0))->type, ZkEventType::kNodeChildrenChanged);
}

TEST(ZkWatchTest, CancelDeliversNotWatchingWithTheReason) {
  ZkWatch w;
  ZkEvent seen;
  // The waiter may already be blocked in Wait, and Cancel must wake it.
  std::thread waiter([&] { seen = w.Wait(); });
  w.Cancel("name container closed");
  waiter.join();
  EXPECT_EQ(seen.type, ZkEventType::kNotWatching);
  EXPECT_EQ(seen.state, kStateUnknown);
  EXPECT_EQ(seen.err, "name container closed");
  // A cancelled watch has its one event, so a later Fire is refused.
  EXPECT_FALSE(w.Fire(ZkEvent{ZkEventType::kNodeChildrenChanged, kStateHasSession, "/s", ""}));
}

}  // namespace
}  // namespace naming
