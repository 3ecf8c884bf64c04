// Failure counts of the forwarding routes: requests of /api/upload and of the
// mini-host /upload that were refused or whose forwarding failed, and gray
// forwardings of /api/upload that failed. Written by the push handlers, read by
// the statistics document. Atomic: safe for concurrent use.
#pragma once

#include "metrics/counter.h"

namespace api {

inline metrics::Counter ThirdPartFailedNum{0};
inline metrics::Counter ThirdPartGrayFailedNum{0};

}  // namespace api
