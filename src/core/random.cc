#include "core/random.h"

#include <random>

#include "core/seam.h"

namespace core {
namespace {

class SystemRandom final : public RandomSource {
 public:
  int64_t Int(int64_t n) override {
    // One generator per thread, seeded once from the system's entropy source: no
    // lock, and draws of different threads are independent.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return std::uniform_int_distribution<int64_t>(0, n - 1)(gen);
  }
};

RandomSource& SystemRandomInstance() {
  static RandomSource* source = new SystemRandom();
  return *source;
}
constinit Seam<RandomSource> random_seam(&SystemRandomInstance);

}  // namespace

int64_t RandInt(int64_t n) {
  if (n < 1) return 0;
  return random_seam.With([n](RandomSource& source) { return source.Int(n); });
}

void SetRandomForTest(RandomSource* source) { random_seam.Replace(source); }

}  // namespace core
