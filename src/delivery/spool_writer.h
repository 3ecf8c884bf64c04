// The spool writer: batches that could not be delivered become record lines
// (spool_record.h) in files of a spool directory. A file is named by the Unix
// second it was started, in decimal without extension; it takes batches while it
// is at most resend.splittime seconds old, then a new file is started.
//
// Used by the batcher (with its mutex held) and by the stop sequence; the writes
// themselves are serialised by SpoolWriter's own mutex. Safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "metrics/metric_value.h"

namespace delivery {

// Creates the file at `path` (permissions 0666) if it is missing and closes it.
// An existing file keeps its content: it may hold undelivered values.
absl::Status CreateFile(const std::string& path);

// Appends the records of `values` to the file at `path` (created 0666 if missing)
// through a 4096-byte buffer, marking the file as being written meanwhile. Errors
// are logged; a failed write leaves no partial line behind. A file that ends in a
// cut line (the process was killed while writing it) is first cut back to its last
// whole line, so the cut piece cannot spoil the first record appended.
void StoreThroughBuff(const std::string& path, const std::vector<metrics::MetricValue>& values);

// True when `path` can be examined (stat succeeds).
bool PathExists(const std::string& path);

// The entry names of `dir` ("." and ".." left out), in directory order.
absl::Status ListSpoolDir(const std::string& dir, std::vector<std::string>* names);

// Reads a spool file name: a decimal number of seconds. Error text for others:
// `parsing "<name>": invalid syntax` or `... value out of range`.
absl::Status ParseSpoolName(const std::string& name, int64_t* seconds);

// Reads the entry `name` of the spool directory `dir` as a spool file: its name as
// ParseSpoolName does, then the entry itself, which must be a regular file (a link
// is not followed). Anything else with a decimal name (a directory, a link, a FIFO)
// is not a spool file: opening it fails, or reading it may never end.
absl::Status ReadSpoolEntry(const std::string& dir, const std::string& name, int64_t* seconds);

class SpoolWriter {
 public:
  // Writes `values` into the current spool file of `dir`; no values, nothing is
  // done. An empty `dir` means spooling is off for that path: the values are
  // dropped with an ERROR line.
  void startToStore(const std::string& dir, const std::vector<metrics::MetricValue>& values)
      ABSL_LOCKS_EXCLUDED(mu_);

  // The base name of the file new batches of `dir` go to: the newest decimal
  // file if it is young enough, else a new file named by the current second
  // (created here). Empty when the directory cannot be created or listed.
  std::string getDataFileName(const std::string& dir) ABSL_LOCKS_EXCLUDED(mu_);

  // Deletes a spool file that a re-sender has delivered, unless values were
  // appended after it was read: `size` is the number of bytes it read.
  enum class RemoveOutcome { kRemoved, kGrown, kFailed };
  RemoveOutcome RemoveDelivered(const std::string& path, int64_t size, absl::Status* error)
      ABSL_LOCKS_EXCLUDED(mu_);

  // The second that names the file new batches go to; 0 before the first one.
  int64_t storeTimeStamp() const { return storeTimeStamp_.load(); }

 private:
  std::string getDataFileNameLocked(const std::string& dir) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Held for a whole batch, choosing the file and writing it (file I/O under the
  // lock on purpose), so that writers never interleave lines and a delivered file
  // is never deleted under a writer.
  absl::Mutex mu_;
  // Changed only under mu_; atomic so that storeTimeStamp() reads it without mu_.
  std::atomic<int64_t> storeTimeStamp_{0};
};

// The process-wide writer (one storeTimeStamp for both spool directories).
SpoolWriter& GetSpoolWriter();

}  // namespace delivery
