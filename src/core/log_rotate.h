// The rotating agent-log file: names, the index parser, and the file that switches
// to the next index when full, to the new day's name after midnight, and recreates
// itself when removed. A RotateFile is used only by the one writer thread that owns it.
//
// File name grammar:  <dir>/<prefix><YYYY><MM><DD><index><suffix>
//   e.g. log/agent_202401020.log (index 0), log/agent_2024010212.log (index 12).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "core/clock.h"

namespace core {

// The file name for the local date of `now` and index `idx`.
std::string LogName(std::string_view dir, std::string_view prefix, std::string_view suffix, int idx,
                    SystemTime now);
// LogName without index and suffix: "<dir>/<prefix><YYYY><MM><DD>".
std::string TodayLogPrefix(std::string_view dir, std::string_view prefix, SystemTime now);

// The index of an existing log file name. Errors: "invalid log filename" when a
// non-empty `dir` is not in `name`; "parse idx failed: invalid format" when the
// rest does not match prefix, eight digits, index, suffix (prefix and suffix are
// taken as regular-expression text); "parse idx failed: ..." when the index is
// not a decimal number that fits 32 bits.
absl::StatusOr<int> ParseIdx(std::string_view name, std::string_view dir, std::string_view prefix,
                             std::string_view suffix);

class RotateFile {
 public:
  // Opens today's file in `dir` ("." when empty, one trailing "/" removed): the most
  // recently modified file of the day is continued, or its next index is started
  // when it is already larger than `size_bytes`; index 0 when there is none.
  // Error: the directory or the file cannot be created.
  static absl::StatusOr<std::unique_ptr<RotateFile>> Open(std::string dir, std::string prefix,
                                                          std::string suffix, int64_t size_bytes);
  ~RotateFile();
  RotateFile(const RotateFile&) = delete;
  RotateFile& operator=(const RotateFile&) = delete;

  // Writes `lines` in order. Before the batch, a missing file under today's name (a
  // removed file, or a new day) makes it switch; on every 100th line the open file's
  // size is compared with the limit and, when reached, the next index is opened.
  // Lines are gathered into few write calls. A failed switch keeps the old file;
  // write errors are ignored.
  void WriteBatch(const std::vector<std::string>& lines);
  void Write(std::string_view line) { WriteBatch({std::string(line)}); }

  const std::string& path() const { return path_; }

 private:
  RotateFile(std::string dir, std::string prefix, std::string suffix, int64_t size_bytes, int idx);
  // Opens LogName(now, idx_) (creating the directory), and makes it current.
  absl::Status Switch();
  // Writes out `buf_` and empties it.
  void FlushBuffer();

  const std::string dir_, prefix_, suffix_;
  const int64_t size_;
  uint64_t cnt_ = 0;
  int idx_;
  int fd_ = -1;
  std::string path_;
  std::string buf_;
};

}  // namespace core
