#include "core/random.h"

#include <random>

namespace core {

int64_t RandInt(int64_t n) {
  if (n < 1) return 0;
  // One generator per thread, seeded once from the system's entropy source: no lock,
  // and draws of different threads are independent.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, n - 1)(gen);
}

}  // namespace core
