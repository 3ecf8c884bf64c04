// A LogCapture that starts in the log file the clock in use writes to. The agent
// log names its file by the current date and moves to another file at its next
// line when the date changes, as it does whenever a test installs or removes a
// test clock; a LogCapture made before that move measures its start in the old
// file and then reads the new one from that offset, missing its first lines.
// Make the capture here, after installing the test's clock. Used from the test
// thread.
#pragma once

#include "core/log.h"
#include "support/log_capture.h"

namespace test {

inline LogCapture LogCaptureOnClock() {
  LogCapture first_use;  // points the agent log at the test directory once
  (void)first_use;
  // One line under the clock in use moves the log to that clock's file; the
  // capture's flush waits for it.
  INFO("test: log capture starts");
  return LogCapture();
}

}  // namespace test
