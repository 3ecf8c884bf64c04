/*
 * Computes the growing pause ladder and applies one evaluation window to a path's pause.
 */
#include "delivery/backoff.h"

namespace delivery {

int64_t NextSleepTime(int64_t current) {
  if (current < 30) return 30;
  if (current < 60) return 60;
  if (current < 120) return 120;
  return 300;
}

void EvaluatePause(int64_t failed, int64_t succeeded, int64_t start, PathPause* pause) {
  // With StartSleepTime 100 and SleepTime 30, a start of 130 still returns; 131 proceeds.
  if (failed <= 0 || start - pause->StartSleepTime <= pause->SleepTime) return;
  if (succeeded == 0) {  // failed / (failed + succeeded) >= 1: no attempt got through
    pause->StartSleepTime = start;
    pause->SleepTime = NextSleepTime(pause->SleepTime);
  } else {
    pause->StartSleepTime = 0;
    pause->SleepTime = 0;
  }
}

}  // namespace delivery
