// SpoolLineReader: reads a spool file line by line in large blocks, handing out
// each line whole (however long) in place, with the padding the record decoder
// needs behind it. Used by one re-sender task at a time; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "absl/status/status.h"

namespace delivery {

class SpoolLineReader {
 public:
  // Lines longer than this are skipped and reported as errors: a file without
  // line feeds must not take the agent's memory.
  static constexpr size_t kMaxLineBytes = 32 << 20;

  enum class Result { kLine, kEof, kReadError, kLineTooLong };

  // Borrows `fd`, an open file positioned at its start; the caller closes it.
  explicit SpoolLineReader(int fd, size_t block_bytes = 1 << 20);

  // The next line without its line feed. The view is valid until the next call,
  // and `capacity()` bytes are readable from its start (see DecodeSpoolRecord).
  // kReadError: `error` holds the read error; calling again retries the read.
  // kLineTooLong: an over-long line was skipped.
  // kEof: the end of the file; calling again looks for data appended since.
  Result Next(std::string_view* line, absl::Status* error);

  // Readable bytes from the start of the last line handed out.
  size_t capacity() const { return capacity_; }
  // Bytes read from the file so far.
  int64_t consumed() const { return consumed_; }

 private:
  // Reads more of the file behind the pending bytes; 0 at the end of the file.
  ssize_t fill(absl::Status* error);

  int fd_;
  std::unique_ptr<char[]> buf_;
  size_t size_;         // bytes of buf_ that may hold data (the padding follows)
  size_t begin_ = 0;    // start of the pending bytes
  size_t end_ = 0;      // end of the pending bytes
  size_t scanned_ = 0;  // pending bytes [begin_, scanned_) hold no line feed
  size_t capacity_ = 0;
  int64_t consumed_ = 0;
  bool skipping_ = false;  // dropping the rest of an over-long line
};

}  // namespace delivery
