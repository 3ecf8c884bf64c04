#include "core/seam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/random.h"

namespace core {
namespace {

struct Source {
  virtual ~Source() = default;
  virtual int Value() { return 1; }
};

Source& DefaultSource() {
  static Source* source = new Source();
  return *source;
}

struct Fixed final : Source {
  explicit Fixed(int v) : v(v) {}
  int Value() override { return v; }
  int v;
};

TEST(SeamTest, ReplacesAndRestoresTheDefault) {
  Seam<Source> seam(&DefaultSource);
  EXPECT_EQ(seam.Get().Value(), 1);
  Fixed two(2);
  seam.Replace(&two);
  EXPECT_EQ(seam.Get().Value(), 2);
  EXPECT_EQ(seam.With([](Source& s) { return s.Value() * 10; }), 20);
  seam.Replace(nullptr);
  EXPECT_EQ(seam.Get().Value(), 1);
}

// A counted call that is still inside the replaced implementation keeps Replace
// waiting until it leaves, so the caller may destroy what it replaced.
TEST(SeamTest, ReplaceWaitsForCountedCallsInsideTheOldImplementation) {
  Seam<Source> seam(&DefaultSource);
  std::atomic<bool> inside{false}, release{false}, left{false};
  struct Slow final : Source {
    std::atomic<bool>* inside;
    std::atomic<bool>* release;
    int Value() override {
      inside->store(true);
      while (!release->load()) std::this_thread::yield();
      return 3;
    }
  } slow;
  slow.inside = &inside;
  slow.release = &release;
  seam.Replace(&slow);
  std::thread caller([&] {
    EXPECT_EQ(seam.With([](Source& s) { return s.Value(); }), 3);
    left.store(true);
  });
  while (!inside.load()) std::this_thread::yield();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.store(true);
  });
  seam.Replace(nullptr);
  // The call could leave only after the release: a Replace that did not wait would
  // return while `release` is still false (the bound of one second is far above
  // the 50 ms the call is held).
  EXPECT_TRUE(release.load());
  caller.join();
  releaser.join();
  EXPECT_TRUE(left.load());
}

class CountingRandom final : public RandomSource {
 public:
  int64_t Int(int64_t n) override { return (next_++) % n; }

 private:
  int64_t next_ = 0;
};

TEST(RandomTest, DrawsComeFromTheInstalledSourceAndStayInRange) {
  CountingRandom counting;
  SetRandomForTest(&counting);
  EXPECT_EQ(RandInt(10), 0);
  EXPECT_EQ(RandInt(10), 1);
  EXPECT_EQ(RandInt(2), 0);
  EXPECT_EQ(RandInt(0), 0);  // never asks the source for an empty range
  SetRandomForTest(nullptr);
  for (int i = 0; i < 100; ++i) {
    int64_t v = RandInt(5);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 5);
  }
}

}  // namespace
}  // namespace core
