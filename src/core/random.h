// Random numbers for pauses and job labels. Safe for concurrent use.
#pragma once

#include <cstdint>

namespace core {

// A random integer from 0 to n - 1. n must be at least 1; a smaller n gives 0.
int64_t RandInt(int64_t n);

}  // namespace core
