// The spool re-senders: one task per spool directory sends the content of spool
// files again once they are older than resend.splittime, newest file first, in
// slices of 1000 values, and deletes a file once its last slice was delivered.
// Files older than resend.retentiontime are deleted unsent. A re-sender stuck on
// an old file gives way as soon as a newer file of its directory becomes eligible.
//
// Each Resender is used by its own task only. The free functions are safe for
// concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "delivery/spool_writer.h"
#include "metrics/metric_value.h"

namespace delivery {

// Values per re-sent slice.
inline constexpr size_t kResendSliceValues = 1000;
// Bound of the random pauses between slices, in seconds (5 / 0.15, the fraction dropped).
inline constexpr int64_t kResendPauseBound = 33;
// Read errors in a row after which a file's pass ends (the next pass tries again).
inline constexpr int kMaxReadErrorsInRow = 3;

// The eligible spool files of `dir` at `now` (Unix seconds): decimal names older
// than resend.splittime and not being written, ascending. Deletes the files older
// than resend.retentiontime on the way. Other entries are logged and left alone.
std::vector<int64_t> getFileNameArr(int64_t now, const std::string& dir);

// The spool's own sender: up to three attempts through the transfer seam, "gray"
// direction through UpdateGary, any other through Update. True when delivered;
// false after three failures or when the process is stopping.
bool sendData(const std::vector<metrics::MetricValue>& values, const std::string& direction);

class Resender {
 public:
  // `dir` is the spool directory; `writer` the spool writer that deletes delivered
  // files in step with its writes (borrowed, must outlive this).
  explicit Resender(std::string dir, SpoolWriter& writer = GetSpoolWriter());

  // One pass: the eligible files from the newest down, stopping at the first that
  // is not completely delivered.
  void RunPass();

  // Re-sends one file. True when all its values were delivered and it was deleted
  // (or its deletion failed after delivery, with an ERROR line).
  bool ReadThroughBuff(const std::string& path);

  // Retries `values` after random pauses below `bound` seconds until delivered
  // (true), or gives up (false) when a newer file became eligible, the file being
  // re-sent was deleted as expired, or the process is stopping.
  bool persistentSend(const std::vector<metrics::MetricValue>& values, const std::string& direction,
                      int64_t bound);

  // True when the newest eligible file of this directory differs from the one the
  // current pass began with.
  bool checkLatestFileChange();

  int64_t LatestFileName() const { return LatestFileName_.load(); }
  const std::string& dir() const { return dir_; }

 private:
  bool deliver(const std::vector<metrics::MetricValue>& values, const std::string& direction);

  const std::string dir_;
  SpoolWriter& writer_;
  std::string current_path_;                // the file being re-sent
  std::atomic<int64_t> LatestFileName_{0};  // newest eligible file of the current pass
};

// The re-sender task's loop: a pass one second after start and one second after
// the end of each pass, until the process stops.
void RunFillPointLoop(Resender& resender);

// Starts the re-sender task of `dir` for the life of the process. An empty `dir`
// starts nothing (ERROR line): spooling is off for that path.
void FillPointTimmer(const std::string& dir);

}  // namespace delivery
