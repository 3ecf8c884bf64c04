// Small file readers shared by the host readers, the control-group code and the
// address discovery. Safe for concurrent use; each call owns what it opens.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "core/text.h"

namespace core {

// True when `path` can be examined (stat succeeds).
bool IsExist(const std::string& path);

// The error of a failed system call on `path`: "<op> <path>: <errno text>".
absl::Status ErrnoError(std::string_view op, std::string_view path, int err);

// Creates `dir` and its missing parents with `mode` (less the umask). An existing
// directory is success; an existing non-directory and an empty path are errors.
absl::Status MakeDirs(const std::string& dir, mode_t mode);

// The names in `dir` other than "." and "..", sorted by bytes. Error: "open <dir>:
// <errno text>".
absl::StatusOr<std::vector<std::string>> ListDirNames(const std::string& dir);

// The whole file as text. Reads until end of file whatever size the file reports,
// since /proc files report 0 or 4096. Error: the errno text of open or read.
absl::StatusOr<std::string> ToString(const std::string& path);

// ToString with white space removed at both ends.
absl::StatusOr<std::string> ToTrimString(const std::string& path);

// Reads whole lines from a stream, however long they are.
//
//   ReadLine gives the next line without its "\n" (and without a "\r" before it).
//   At the end of the input it gives absl::OutOfRangeError("EOF"); a read error
//   gives the errno text. A last line without "\n" is still a line.
//
// The reader borrows `file`; the caller keeps it open and closes it.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}
  absl::StatusOr<std::string> ReadLine();

 private:
  std::FILE* file_;
};

// Splits text already in memory into lines with the same rules as LineReader.
// Calls `fn(line)` for each; stops early when `fn` returns false.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// True for the end-of-input status of LineReader::ReadLine.
inline bool IsEof(const absl::Status& s) { return absl::IsOutOfRange(s); }

}  // namespace core
