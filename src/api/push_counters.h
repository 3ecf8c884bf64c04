// Failure counts of the third-part uploads that the push and mini-host routes
// forward, read by the self statistics. Process-wide, signed 64-bit, starting at
// 0, never reset; incremented and read atomically from any thread.
#pragma once

#include "metrics/counter.h"

namespace api {

// Third-part uploads to the main transfer service that failed (push and mini-host routes).
extern metrics::Counter ThirdPartFailedNum;
// Third-part uploads to the gray transfer service that failed (push routes).
extern metrics::Counter ThirdPartGrayFailedNum;

}  // namespace api
