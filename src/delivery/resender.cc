/*
 * Finds spool files old enough to re-send, deletes those past retention, and walks the eligible
 * ones from newest to oldest. Each file is streamed through a SpoolLineReader, decoded, and sent
 * in slices through the transfer sender. A failed slice is retried after random pauses until it
 * goes through, or until a newer file becomes eligible, which ends the pass. Once a file is read
 * to its end and delivered, the spool writer deletes it under its lock, unless it has grown, in
 * which case reading continues. RunPass sets LatestFileName_ and ReadThroughBuff sets
 * current_path_; persistentSend consults both.
 */
#include "delivery/resender.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "delivery/delivery_settings.h"
#include "delivery/file_state.h"
#include "delivery/spool_counters.h"
#include "delivery/spool_reader.h"
#include "delivery/spool_record.h"
#include "delivery/transfer_counters.h"
#include "delivery/transfer_sender.h"

namespace delivery {
namespace {

// A false return means core::SleepFor was cut short, and every caller gives up on it.
bool SleepSeconds(int64_t seconds) { return core::SleepFor(std::chrono::seconds(seconds)); }

}  // namespace

std::vector<int64_t> getFileNameArr(int64_t now, const std::string& dir) {
  std::vector<int64_t> eligible;
  if (!PathExists(dir)) return eligible;
  std::vector<std::string> names;
  if (absl::Status st = ListSpoolDir(dir, &names); !st.ok()) {
    ERRORF("[cache][getFileNameArr] Find data dir err: %v\n", st);
    return eligible;
  }
  // Both settings are read once, so every entry in this listing is judged by the same values.
  const int64_t split = SplitTime();
  const int64_t retention = RetentionTime();
  for (const std::string& name : names) {
    int64_t seconds = 0;
    // A stray entry, also a directory or link with a spool name, is left alone: it
    // cannot be re-sent, and stopping each pass at it would hold every older file
    // until it expired unsent.
    if (absl::Status st = ReadSpoolEntry(dir, name, &seconds); !st.ok()) {
      ERRORF("[cache][getFileNameArr] Invalid file Name: %s, err: %v\n", name, st);
      continue;
    }
    // Expiry is tested before the write lock, so a file past retention is unlinked unsent.
    // Example: retention 86400 and now 100000 make a file named 10000 (90000 s old) go.
    if (now - seconds > retention) {
      const std::string path = dir + "/" + name;
      if (::unlink(path.c_str()) != 0) {
        ERRORF("[cache][getFileNameArr]  remove file err: %v\n",
               "remove " + path + ": " + std::strerror(errno));
      }
    } else if (!GetFileState(name) && now - seconds > split) {
      // Eligible only when the writer has not marked it and it is older than the split time.
      eligible.push_back(seconds);
    }
  }
  // Ascending, so back() is the newest eligible file, which RunPass and checkLatestFileChange rely
  // on.
  std::sort(eligible.begin(), eligible.end());
  return eligible;
}

bool sendData(const std::vector<metrics::MetricValue>& values, const std::string& direction) {
  const bool gray = direction == "gray";
  // Up to three attempts; the second waits a random number of seconds bounded by 5, the third one
  // bounded by 30, and each retry is counted.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      (gray ? TransferGrayRetryNum : TransferRetryNum).fetch_add(1);
      if (!SleepSeconds(core::RandInt(attempt == 1 ? 5 : 30))) return false;
    }
    absl::Status st =
        gray ? GetTransferSender().UpdateGary(values) : GetTransferSender().Update(values, attempt);
    if (st.ok()) return true;
    ERRORF("[cache][sendData] Filled point sender to transfer failed, retry %d (%s)", attempt,
           direction);
  }
  return false;
}

Resender::Resender(std::string dir, SpoolWriter& writer) : dir_(std::move(dir)), writer_(writer) {}

void Resender::RunPass() {
  std::vector<int64_t> names = getFileNameArr(core::NowUnix(), dir_);
  if (names.empty()) return;
  // Stored before any sending, so persistentSend can notice a newer file appearing during this
  // pass.
  LatestFileName_.store(names.back());
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    // A file not fully delivered ends the pass; older files are listed again next pass.
    if (!ReadThroughBuff(dir_ + "/" + std::to_string(*it))) break;
  }
}

bool Resender::checkLatestFileChange() {
  std::vector<int64_t> names = getFileNameArr(core::NowUnix(), dir_);
  // An empty listing counts as no change, so persistentSend relies on its own existence check
  // then.
  return !names.empty() && names.back() != LatestFileName_.load();
}

bool Resender::persistentSend(const std::vector<metrics::MetricValue>& values,
                              const std::string& direction, int64_t bound) {
  // Each round pauses before sending again; a newer eligible file ends the loop with false.
  while (!checkLatestFileChange()) {
    // The file may have been deleted as expired meanwhile: its values are then
    // past their retention and are not pressed further.
    if (!current_path_.empty() && !PathExists(current_path_)) return false;
    if (!SleepSeconds(core::RandInt(bound))) return false;
    if (sendData(values, direction)) return true;
  }
  return false;
}

bool Resender::deliver(const std::vector<metrics::MetricValue>& values,
                       const std::string& direction) {
  // A short three-attempt send first; only when that fails does the open-ended retry start.
  return sendData(values, direction) || persistentSend(values, direction, kResendPauseBound);
}

bool Resender::ReadThroughBuff(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    ERRORF("[cache][ReadThroughBuff]  br err: %v\n", "open " + path + ": " + std::strerror(errno));
    return false;
  }
  // Closes the descriptor on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  current_path_ = path;
  // Matches "gray" anywhere in the path, the directory part included.
  const std::string direction = path.find("gray") != std::string::npos ? "gray" : "";

  SpoolLineReader reader(fd);
  std::vector<metrics::MetricValue> slice;
  slice.reserve(kResendSliceValues);
  int read_errors = 0;
  while (true) {
    std::string_view line;
    absl::Status error;
    switch (reader.Next(&line, &error)) {
      case SpoolLineReader::Result::kReadError:
        ERRORF("[cache][ReadThroughBuff]  read file err: %v\n", error);
        // A medium error repeats on every read: end this file's pass rather than
        // spin; the next pass starts again.
        if (++read_errors >= kMaxReadErrorsInRow) return false;
        continue;
      case SpoolLineReader::Result::kLineTooLong:
        read_errors = 0;
        UnmarshalFailedNum.fetch_add(1);
        ERRORF("[receiver][ReadThroughBuff] unmarshal failed, content: %s, err=%s\n",
               "(line longer than 32 MiB, skipped)", "line too long");
        continue;
      case SpoolLineReader::Result::kLine: {
        read_errors = 0;
        metrics::MetricValue value;
        if (absl::Status st = DecodeSpoolRecord(line, reader.capacity(), &value); !st.ok()) {
          UnmarshalFailedNum.fetch_add(1);
          ERRORF("[receiver][ReadThroughBuff] unmarshal failed, content: %s, err=%s\n", line,
                 st.message());
          continue;
        }
        slice.push_back(std::move(value));
        // Example: the 1000th decoded value triggers the send; the slice is cleared only once
        // delivered.
        if (slice.size() < kResendSliceValues) continue;
        if (sendData(slice, direction)) {
          // A pause after every delivered slice spreads the load; an interrupted pause ends the
          // file's pass.
          if (!SleepSeconds(core::RandInt(kResendPauseBound))) return false;
        } else if (!persistentSend(slice, direction, kResendPauseBound)) {
          return false;  // the file stays for a later pass
        }
        slice.clear();
        continue;
      }
      case SpoolLineReader::Result::kEof:
        // Leaves the switch for the end-of-file handling below.
        break;
    }
    // End of the file: deliver the rest, then delete the file unless a writer
    // appended to it since it was read (then read on).
    if (!slice.empty() && !deliver(slice, direction)) return false;
    slice.clear();
    absl::Status error_remove;
    // consumed() is compared with the current size under the writer's mutex, so lines appended
    // after the last read are not deleted unsent. On kGrown the reader is asked again and returns
    // the appended lines.
    switch (writer_.RemoveDelivered(path, reader.consumed(), &error_remove)) {
      case SpoolWriter::RemoveOutcome::kGrown:
        continue;
      case SpoolWriter::RemoveOutcome::kFailed:
        ERRORF("[cache][ReadThroughBuff]  remove file err: %v\n", error_remove);
        // The values were delivered, so a failed unlink still counts as success.
        break;
      case SpoolWriter::RemoveOutcome::kRemoved:
        break;
    }
    // Extra sub-second jitter only when the main pause ran to its end.
    if (SleepSeconds(core::RandInt(kResendPauseBound))) {
      core::SleepFor(std::chrono::milliseconds(core::RandInt(1000)));
    }
    return true;
  }
}

// Each pass follows a full one-second sleep; a cut-short sleep ends the loop.
void RunFillPointLoop(Resender& resender) {
  while (core::SleepFor(std::chrono::seconds(1))) resender.RunPass();
}

void FillPointTimmer(const std::string& dir) {
  if (dir.empty()) {
    ERROR("[cache][FillPointTimmer] spool directory is not configured, no re-sender started");
    return;
  }
  // The thread owns its Resender, bound to the process-wide spool writer, and holds its own copy
  // of dir.
  std::thread([dir] {
    Resender resender(dir);
    RunFillPointLoop(resender);
  }).detach();
}

}  // namespace delivery
