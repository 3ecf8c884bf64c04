// The pause of a delivery path: after ten or more batch sends in which every
// attempt of the path failed, the batcher stops calling that path for a while
// and spools its batches directly. Successive pauses grow 30, 60, 120, 300, 300 s.
// Plain values; the batcher guards them with its back-off mutex.
#pragma once

#include <cstdint>

namespace delivery {

// Batch sends between two evaluations of the pauses.
inline constexpr int64_t kBackoffEvaluateAfter = 10;

struct PathPause {
  int64_t StartSleepTime = 0;  // Unix second the pause began; 0 when none
  int64_t SleepTime = 0;       // its length in seconds; 0 when none

  // The pause is open while it has begun, has a length and has not run out.
  bool Open(int64_t now) const {
    return StartSleepTime > 0 && SleepTime > 0 && now - StartSleepTime < SleepTime;
  }
};

// The next step of the ladder: 0 -> 30 -> 60 -> 120 -> 300 -> 300.
int64_t NextSleepTime(int64_t current);

// One path's part of an evaluation, with the attempts counted since the last one
// and `start` the start second of the send that triggers it. Only a window with a
// failed attempt and no pause running at `start` changes anything: all failed
// opens the next pause from `start`; any success clears the pause.
void EvaluatePause(int64_t failed, int64_t succeeded, int64_t start, PathPause* pause);

}  // namespace delivery
