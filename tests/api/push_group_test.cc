// Pushes forwarded in groups: one send per round trip, every request answered
// with the result of the send that carried its values.
#include "api/push_group.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "support/wait.h"

namespace api {
namespace {

using std::chrono::seconds;

// Values carry only a metric name, so each send can be recorded as the concatenation of names,
// e.g. {"b","c"} as "bc".
std::vector<metrics::MetricValue> Values(std::initializer_list<const char*> metrics) {
  std::vector<metrics::MetricValue> out;
  for (const char* m : metrics) {
    metrics::MetricValue v;
    v.Metric = m;
    out.push_back(v);
  }
  return out;
}

// A transfer service that records each send's metric names, holds the first send
// until released, and answers `result`.
class FakeService {
 public:
  // Records the names, then only the first send blocks on release_; later sends return at once.
  // The lock is dropped while waiting so other threads can still record sends and change the
  // result.
  absl::Status Send(const std::vector<metrics::MetricValue>& values) {
    std::string names;
    for (const metrics::MetricValue& v : values) names += v.Metric;
    {
      absl::MutexLock lock(&mu_);
      sends_.push_back(names);
      if (sends_.size() > 1) return result_;
    }
    release_.WaitForNotification();
    absl::MutexLock lock(&mu_);
    return result_;
  }
  // An absl::Notification may be notified only once, hence the check; TearDown calls this too so a
  // blocked first send can finish.
  void Release() {
    if (!release_.HasBeenNotified()) release_.Notify();
  }
  void set_result(absl::Status st) {
    absl::MutexLock lock(&mu_);
    result_ = std::move(st);
  }
  std::vector<std::string> sends() {
    absl::MutexLock lock(&mu_);
    return sends_;
  }

 private:
  absl::Mutex mu_;
  std::vector<std::string> sends_ ABSL_GUARDED_BY(mu_);
  absl::Status result_ ABSL_GUARDED_BY(mu_);
  absl::Notification release_;
};

class PushGroupTest : public ::testing::Test {
 protected:
  // The group forwards through the fake service, and max_values bounds how many values one waiting
  // group may hold.
  PushGroup MakeGroup(size_t max_values) {
    return PushGroup([this](const auto& v) { return service_.Send(v); }, max_values);
  }
  // Starts a request in a thread of its own; its result lands in `results_[i]`.
  void Start(PushGroup& group, size_t i, std::initializer_list<const char*> metrics) {
    // The values are built before the thread starts and moved into Forward. results_ holds eight
    // slots, so `i` must stay below 8.
    threads_.emplace_back([this, &group, i, v = Values(metrics)]() mutable {
      absl::Status st = group.Forward(std::move(v));
      absl::MutexLock lock(&mu_);
      results_[i] = st;
      ++finished_;
    });
  }
  bool WaitFinished(int n) {
    return test::WaitUntil(
        [&] {
          absl::MutexLock lock(&mu_);
          return finished_ == n;
        },
        seconds(10));
  }
  // Releasing before joining keeps a thread stuck in the first send from blocking the join
  // forever.
  void TearDown() override {
    service_.Release();
    for (std::thread& t : threads_) t.join();
  }

  FakeService service_;
  std::vector<std::thread> threads_;
  absl::Mutex mu_;
  absl::Status results_[8] ABSL_GUARDED_BY(mu_);
  int finished_ ABSL_GUARDED_BY(mu_) = 0;
};

TEST_F(PushGroupTest, ALoneRequestIsSentAtOnceWithItsValues) {
  PushGroup group = MakeGroup(100);
  service_.Release();
  EXPECT_TRUE(group.Forward(Values({"a", "b"})).ok());
  EXPECT_EQ(service_.sends(), std::vector<std::string>{"ab"});
}

// While "a" is held in its send, "b" and "c","d" queue into one group of three values. They go
// together in either arrival order, and all three requests get the failure set before release.
TEST_F(PushGroupTest, RequestsArrivingDuringASendGoTogetherInTheNextAndShareItsResult) {
  PushGroup group = MakeGroup(100);
  Start(group, 0, {"a"});
  ASSERT_TRUE(test::WaitUntil([&] { return service_.sends().size() == 1; }, seconds(10)));
  Start(group, 1, {"b"});
  Start(group, 2, {"c", "d"});
  ASSERT_TRUE(test::WaitUntil([&] { return group.queued_values() == 3; }, seconds(10)));
  service_.set_result(absl::UnavailableError("connection refused"));
  service_.Release();
  ASSERT_TRUE(WaitFinished(3));
  const std::vector<std::string> sends = service_.sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0], "a");
  EXPECT_TRUE(sends[1] == "bcd" || sends[1] == "cdb") << sends[1];
  absl::MutexLock lock(&mu_);
  // The failure is every request's answer, as each of them would have got alone.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results_[i].message(), "connection refused") << i;
}

// With max_values 2, b and c fill one group, so d and e start a new one. queued_values counts
// every waiting value (4), and the sends go out as a, bc, de, all ok.
TEST_F(PushGroupTest, AFullGroupTakesNoMoreRequests) {
  PushGroup group = MakeGroup(2);
  Start(group, 0, {"a"});
  ASSERT_TRUE(test::WaitUntil([&] { return service_.sends().size() == 1; }, seconds(10)));
  Start(group, 1, {"b"});
  ASSERT_TRUE(test::WaitUntil([&] { return group.queued_values() == 1; }, seconds(10)));
  Start(group, 2, {"c"});
  ASSERT_TRUE(test::WaitUntil([&] { return group.queued_values() == 2; }, seconds(10)));
  Start(group, 3, {"d", "e"});  // the group of b and c is full: a new one
  ASSERT_TRUE(test::WaitUntil([&] { return group.queued_values() == 4; }, seconds(10)));
  service_.Release();
  ASSERT_TRUE(WaitFinished(4));
  const std::vector<std::string> sends = service_.sends();
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0], "a");
  EXPECT_EQ(sends[1], "bc");
  EXPECT_EQ(sends[2], "de");
  absl::MutexLock lock(&mu_);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(results_[i].ok()) << i;
}

}  // namespace
}  // namespace api
