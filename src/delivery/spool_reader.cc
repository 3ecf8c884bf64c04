/*
 * Reads a file into one buffer, where the pending bytes [begin_, end_) are followed by
 * kSpoolRecordPadding zeroed bytes. Next searches for line feeds only from scanned_, so no byte is
 * scanned twice. When no line is complete, it calls fill, which moves the pending bytes to the
 * front and reads more, doubling the buffer when it is full. Handed-out lines are views into buf_
 * and are invalidated by the next fill.
 */
#include "delivery/spool_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "delivery/spool_record.h"

namespace delivery {

SpoolLineReader::SpoolLineReader(int fd, size_t block_bytes)
    : fd_(fd), buf_(new char[block_bytes + kSpoolRecordPadding]), size_(block_bytes) {
  // Zeroed so the decoder reads defined bytes behind a line that ends at size_.
  std::memset(buf_.get() + size_, 0, kSpoolRecordPadding);
}

ssize_t SpoolLineReader::fill(absl::Status* error) {
  // Move the pending bytes to the front, or grow the buffer when they fill it.
  if (begin_ > 0) {
    // scanned_ shifts with the data, so the bytes already searched are not searched again.
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  // Example: a 1 MiB buffer holding one unfinished line grows to 2, 4, 8 MiB and beyond, until
  // Next drops the line at kMaxLineBytes.
  if (end_ == size_) {
    size_t bigger = size_ * 2;
    std::unique_ptr<char[]> grown(new char[bigger + kSpoolRecordPadding]);
    std::memcpy(grown.get(), buf_.get(), end_);
    std::memset(grown.get() + bigger, 0, kSpoolRecordPadding);
    buf_ = std::move(grown);
    size_ = bigger;
  }
  while (true) {
    ssize_t n = ::read(fd_, buf_.get() + end_, size_ - end_);
    if (n >= 0) {
      end_ += static_cast<size_t>(n);
      // Counts every byte read, including bytes of lines not yet handed out.
      consumed_ += n;
      return n;
    }
    if (errno == EINTR) continue;
    *error = absl::InternalError(std::string("read: ") + std::strerror(errno));
    return -1;
  }
}

SpoolLineReader::Result SpoolLineReader::Next(std::string_view* line, absl::Status* error) {
  while (true) {
    const char* base = buf_.get();
    const void* nl = std::memchr(base + scanned_, '\n', end_ - scanned_);
    if (nl != nullptr) {
      size_t at = static_cast<const char*>(nl) - base;
      size_t start = begin_;
      begin_ = scanned_ = at + 1;
      if (skipping_) {
        skipping_ = false;
        return Result::kLineTooLong;
      }
      *line = std::string_view(base + start, at - start);
      // From the line's start to the end of the padding, which is always at least the line plus
      // kSpoolRecordPadding.
      capacity_ = size_ + kSpoolRecordPadding - start;
      return Result::kLine;
    }
    scanned_ = end_;
    // While skipping, each block is thrown away until a line feed turns up.
    if (end_ - begin_ >= kMaxLineBytes) {
      // Keep nothing of an over-long line; report it once its end is found.
      skipping_ = true;
      begin_ = scanned_ = end_ = 0;
    }
    ssize_t n = fill(error);
    if (n < 0) return Result::kReadError;
    if (n == 0) {
      // begin_ equals end_ here, so a later call simply reads again for appended data.
      if (begin_ == end_ && !skipping_) return Result::kEof;
      // A last line without a line feed is still a line.
      size_t start = begin_;
      begin_ = scanned_ = end_;
      if (skipping_) {
        skipping_ = false;
        return Result::kLineTooLong;
      }
      *line = std::string_view(buf_.get() + start, end_ - start);
      capacity_ = size_ + kSpoolRecordPadding - start;
      return Result::kLine;
    }
  }
}

}  // namespace delivery
