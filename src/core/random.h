// Random numbers for pauses and job labels. Tests may install a source of their own
// to make the draws known. Safe for concurrent use.
#pragma once

#include <cstdint>

namespace core {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A number from 0 to n - 1; called with n of at least 1.
  virtual int64_t Int(int64_t n) = 0;
};

// A random integer from 0 to n - 1. n must be at least 1; a smaller n gives 0.
int64_t RandInt(int64_t n);

// Installs `source` (not owned; tests only) for the rest of the process; null
// restores the system's generator.
void SetRandomForTest(RandomSource* source);

}  // namespace core
