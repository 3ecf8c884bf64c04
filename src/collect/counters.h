// Counters of built-in collection, written by the group loops and read by the self
// statistics (see metrics/counter.h).
#pragma once

#include "metrics/counter.h"

namespace collect {

inline metrics::Counter BuiltInProcesNum{0};       // samples produced by all groups
inline metrics::Counter BuiltInCurrentLatency{0};  // ms the last pass spent collecting
inline metrics::Counter BuiltInMaxLatency{0};      // largest BuiltInCurrentLatency
inline metrics::Counter LastUploadTime{0};         // Unix s when a non-empty pass was queued

}  // namespace collect
