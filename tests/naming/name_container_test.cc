/*
 * Tests NameContainer, which maps a short service name to an ordered list of instance paths and
 * keeps one shared record (ip, port, reserved) per path. SetName appends one path, SetNameBatch
 * replaces a whole list and ClearNameValues empties it. GetName picks one instance at random;
 * GetNameBatch returns copies of the records in list order. Records that no list refers to are
 * dropped, as RecordCount shows, and each kind of failure has its own status message.
 */
#include "naming/name_container.h"
#include "support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>


namespace naming {
namespace {

using test::LogCapture;

// Builds a record to store; reserved is set only when non-empty, so has_reserved stays false by
// default.
std::shared_ptr<const NameNodeContent> Node(const std::string& ip, uint32_t port,
                                            const std::string& reserved = "") {
  auto n = std::make_shared<NameNodeContent>();
  n->set_ip(ip);
  n->set_port(port);
  if (!reserved.empty()) n->set_reserved(reserved);
  return n;
}

TEST(NameContainerTest, LookupOfANameNeverFilledFails) {
  NameContainer c;
  // A short name that was never set gives this message, which differs from the empty-list message
  // in the next test.
  EXPECT_EQ(c.GetName("transferns").status().message(), "shortname to zk node empty");
  EXPECT_EQ(c.GetNameBatch("transferns").status().message(), "shortname to zk node empty");
}

TEST(NameContainerTest, EmptyListFailsWithItsOwnText) {
  NameContainer c;
  c.SetNameBatch("transferns", {"/t/a"}, {Node("10.0.0.1", 1)});
  c.SetNameBatch("transferns", {}, {});
  EXPECT_EQ(c.GetName("transferns").status().message(), "shortname length to zk node empty");
  EXPECT_EQ(c.GetNameBatch("transferns").status().message(), "shortname length to zk node empty");
  // ClearNameValues creates an empty list even for a name not seen before, so the empty-list
  // message appears, not the never-filled one.
  c.ClearNameValues("heartbeatns");
  EXPECT_EQ(c.GetName("heartbeatns").status().message(), "shortname length to zk node empty");
}

TEST(NameContainerTest, BatchKeepsListOrderAndCopiesRecords) {
  NameContainer c;
  c.SetNameBatch("heartbeatns", {"/h/b", "/h/a", "/h/c"},
                 {Node("10.0.0.2", 2), Node("10.0.0.1", 1, "r"), Node("10.0.0.3", 3)});
  auto batch = c.GetNameBatch("heartbeatns");
  ASSERT_TRUE(batch.ok());
  ASSERT_EQ(batch->size(), 3u);
  EXPECT_EQ((*batch)[0].ip(), "10.0.0.2");
  EXPECT_EQ((*batch)[1].ip(), "10.0.0.1");
  EXPECT_EQ((*batch)[1].reserved(), "r");
  EXPECT_EQ((*batch)[2].port(), 3u);
  // Copies: changing one does not reach the container.
  (*batch)[0].set_ip("changed");
  EXPECT_EQ(c.GetNameBatch("heartbeatns")->front().ip(), "10.0.0.2");
}

TEST(NameContainerTest, InstanceWithoutRecordGivesEmptyAddress) {
  NameContainer c;
  // A null record is accepted: the instance is still listed, and both lookups give an empty ip and
  // port 0.
  c.SetName("transferns", "/t/a", nullptr);
  auto inst = c.GetName("transferns");
  ASSERT_TRUE(inst.ok());
  EXPECT_EQ(inst->ip, "");
  EXPECT_EQ(inst->port, 0u);
  auto batch = c.GetNameBatch("transferns");
  ASSERT_TRUE(batch.ok());
  ASSERT_EQ(batch->size(), 1u);
  EXPECT_EQ((*batch)[0].ip(), "");
}

TEST(NameContainerTest, EmptyInstancePathIsLogged) {
  LogCapture log;
  NameContainer c;
  c.SetName("transferns", "", Node("10.0.0.1", 1));
  // An empty path is stored but cannot be resolved: GetName fails, and this single call writes
  // exactly one ERROR line.
  EXPECT_EQ(c.GetName("transferns").status().message(), "no full name");
  EXPECT_EQ(log.Count("[ERROR][name_container]no full name for short name transferns"), 1);
}

TEST(NameContainerTest, PicksEachInstanceUniformly) {
  NameContainer c;
  c.SetNameBatch("transferns", {"/t/a", "/t/b", "/t/c"},
                 {Node("10.0.0.1", 1), Node("10.0.0.2", 2), Node("10.0.0.3", 3)});
  std::map<uint32_t, int> seen;
  // Each of the 3000 picks counts its port, and all three ports must turn up.
  for (int i = 0; i < 3000; ++i) seen[c.GetName("transferns")->port]++;
  ASSERT_EQ(seen.size(), 3u);
  // Expected 1000 each; the standard deviation is about 26.
  for (const auto& [port, n] : seen) {
    EXPECT_GT(n, 800) << port;
    EXPECT_LT(n, 1200) << port;
  }
}

TEST(NameContainerTest, SetNameAppendsDuplicates) {
  NameContainer c;
  c.SetName("transferns", "/t/a", Node("10.0.0.1", 1));
  // Records are keyed by path, so the second SetName overwrites the /t/a record and appends a
  // second list entry pointing to it.
  c.SetName("transferns", "/t/a", Node("10.0.0.9", 9));
  auto batch = c.GetNameBatch("transferns");
  ASSERT_TRUE(batch.ok());
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0].port(), 9u);  // both entries see the newest record
  EXPECT_EQ((*batch)[1].port(), 9u);
}

TEST(NameContainerTest, RecordsOfVanishedInstancesAreDropped) {
  NameContainer c;
  c.SetNameBatch("transferns", {"/t/a", "/t/b"}, {Node("10.0.0.1", 1), Node("10.0.0.2", 2)});
  c.SetNameBatch("transfergray", {"/t/b"}, {Node("10.0.0.2", 2)});
  // /t/b is in two lists but held once, so there are two records, not three.
  EXPECT_EQ(c.RecordCount(), 2u);
  c.SetNameBatch("transferns", {"/t/c"}, {Node("10.0.0.3", 3)});
  // /t/a is gone; /t/b is still held by the gray service.
  EXPECT_EQ(c.RecordCount(), 2u);
  EXPECT_EQ(c.GetName("transfergray")->ip, "10.0.0.2");
  // Emptying the gray list frees /t/b, whose last user it was, leaving only /t/c.
  c.SetNameBatch("transfergray", {}, {});
  EXPECT_EQ(c.RecordCount(), 1u);
  EXPECT_EQ(c.GetName("transferns")->ip, "10.0.0.3");
}

TEST(NameContainerTest, DumpShowsEveryServiceAndInstance) {
  NameContainer c;
  c.SetNameBatch("transferns", {"/t/a", "/t/b"}, {Node("10.0.0.1", 1), Node("10.0.0.2", 2)});
  c.ClearNameValues("heartbeatns");
  // Dump sorts services by name and lists each as path=ip:port entries in list order, with an
  // empty list shown as [].
  EXPECT_EQ(c.Dump(), "{heartbeatns:[] transferns:[/t/a=10.0.0.1:1 /t/b=10.0.0.2:2]}");
}

TEST(NameContainerTest, ResetForTestForgetsEveryListAndRecord) {
  NameContainer c;
  c.SetNameBatch("transferns", {"/t/a"}, {Node("10.0.0.1", 1)});
  c.ClearNameValues("heartbeatns");
  c.ResetForTest();
  EXPECT_EQ(c.RecordCount(), 0u);
  EXPECT_EQ(c.Dump(), "{}");
  EXPECT_EQ(c.GetName("heartbeatns").status().message(), "shortname to zk node empty");
  EXPECT_EQ(c.LiveWatchChains(), 0u);
  // The container takes new lists afterwards.
  c.SetNameBatch("transferns", {"/t/b"}, {Node("10.0.0.2", 2)});
  EXPECT_EQ(c.GetName("transferns")->ip, "10.0.0.2");
}

}  // namespace
}  // namespace naming
