// A capture of the agent log that starts in the file the next lines will go to.
//
// The agent log writes into a file named for the date of the clock in use, and
// moves to the file of a new date only with the next line it writes. A
// test::LogCapture made just after a test that ran on another date (the test
// clocks start in 2023, the real clock does not) measures its start in the old
// file while its lines land in the new one, and then misses or cuts them. Writing
// and flushing one line first moves the log to the file of this test's clock.
// The level is set back to DEBUG, which a test of the log itself may have changed.
// Used from the test thread, after the test's clock is installed.
#pragma once

#include "core/log.h"
#include "support/log_capture.h"

namespace delivery {

inline test::LogCapture CaptureLogHere() {
  test::LogCapture set_up;  // the first capture of the process sets up the log
  core::SetLogLevel("DEBUG");
  INFO("[test] log capture begins");
  core::FlushLogger();
  return test::LogCapture();
}

}  // namespace delivery
