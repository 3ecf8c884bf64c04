// The kernel-log position file and the scans of the followed log that find where to
// resume. Used by the kernel-log follower task only.
//
// Position file "<dir>/kernel.record": the complete text of the last processed
// kernel line, exactly as read from the log without its line feed; nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace collect {

// "<dir>/kernel.record"; "log/kernel.record" for an empty `dir`, the directory the
// agent log uses then.
std::string KernelRecordPath(std::string_view dir);

// The recorded text. A read failure, or an empty file, also logs ERROR
// "[sys][readOrWriteData] Read record file failed or empty file,error: %v\n" (the
// error, "<nil>" for an empty file); an empty file is still a success.
absl::StatusOr<std::string> ReadKernelRecord(const std::string& path);

// Replaces the file's content with `line` (creating it with mode 0644). A write that
// fails after the open also logs ERROR
// "[sys][WriteDataToFile]Write data to file failed,error: %v\n". Error: the failure.
absl::Status WriteKernelRecord(const std::string& path, std::string_view line);

// The longest line the scans below accept, without its line feed. A longer line, or
// a file that cannot be opened, ends a scan early with ERROR
// "[sys][klog][filescaneof] scanner err: %s".
inline constexpr size_t kScanLineLimit = 65536;

// The number of lines of the file (a last line without line feed counts); the lines
// before the scan ended; 0 for a file that cannot be opened.
int64_t CountFileLines(const std::string& path);

// The number (from 1) of the first line equal to `text`, both compared after
// leading and trailing line feeds are removed; 0 when not found before the scan
// ended.
int64_t FindFileLine(const std::string& path, std::string_view text);

}  // namespace collect
