// Process-wide counters of the delivery paths, read by the self statistics (see
// metrics/counter.h). A "current" latency holds the last observation in
// milliseconds, a "max" latency the largest since start (raised with RaiseMax).
#pragma once

#include "metrics/counter.h"

namespace delivery {

using metrics::Counter;
using metrics::RaiseMax;

inline Counter TransferCreateGrpcConnections{0};
inline Counter TransferSuccessNum{0};
inline Counter TransferCurrentLatency{0};
inline Counter TransferMaxLatency{0};
inline Counter TransferRetryNum{0};
inline Counter TransferGrayRetryNum{0};
inline Counter ThirdPartSuccessNum{0};
inline Counter ThirdPartCurrentLatency{0};
inline Counter ThirdPartMaxLatency{0};
inline Counter ThirdPartInvalidPoints{0};
inline Counter ThirdPartGraySuccessNum{0};
inline Counter ThirdPartGrayCurrentLatency{0};
inline Counter ThirdPartGrayMaxLatency{0};
inline Counter ThirdPartGrayInvalidPoints{0};

}  // namespace delivery
