// Counters of the spool, read by the self statistics. Updated and read atomically.
#pragma once

#include "delivery/transfer_counters.h"

namespace delivery {

// Spool lines that could not be decoded when they were re-sent.
inline Counter UnmarshalFailedNum{0};

}  // namespace delivery
