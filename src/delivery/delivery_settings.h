// The batching and spooling settings as the delivery code uses them. The
// configuration may hold zero or negative numbers (a missing key reads as 0);
// these functions turn them into values that neither crash nor spin:
//
//   package.size      <= 0  ->  1: every value is sent as its own batch
//   package.frequency <= 0  ->  60 s between timed flushes
//   package.queuelen  <= 0  ->  a queue of one value (a hand-over: the producer
//                               waits until the consumer took the previous value)
//   resend.splittime  <= 0  ->  60 s
//   resend.retentiontime <= 0 -> 86400 s (one day)
//
// Pure functions of their arguments; safe for concurrent use.
#pragma once

#include <cstdint>

#include "core/config.h"

namespace delivery {

inline constexpr int64_t kDefaultPackageFrequency = 60;
inline constexpr int64_t kDefaultSplitTime = 60;
inline constexpr int64_t kDefaultRetentionTime = 86400;

// Values per batch (package.size): a batch is sent once it holds this many.
int64_t EffectivePackageSize(int64_t configured);
// Seconds between timed flushes of the batch (package.frequency).
int64_t EffectivePackageFrequency(int64_t configured);
// Capacity of the receive queue (package.queuelen).
int64_t EffectiveQueueCapacity(int64_t configured);
// Age in seconds after which a spool file takes no more batches and may be re-sent.
int64_t EffectiveSplitTime(int64_t configured);
// Age in seconds after which a spool file is deleted unsent.
int64_t EffectiveRetentionTime(int64_t configured);

// Shorthands reading the configuration record in use.
int64_t PackageSize();
int64_t SplitTime();
int64_t RetentionTime();

}  // namespace delivery
