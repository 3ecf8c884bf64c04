// Plugin files on disk: making sure each file a plugin names is present in the
// plugin directory with its expected MD5, downloading it when it is missing or
// different. A download goes to a temporary file in the same directory that is
// renamed into place only after its content matched the expected MD5, so a
// half-written or wrong script is never run. Used by plugin runs, which may run at
// the same time (even for the same file: the rename is atomic).
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace control {

// The MD5 of `data` as 32 lower-case hex digits.
std::string Md5Hex(std::string_view data);

// True for a name that stays inside the plugin directory: not empty, not "." or
// "..", without "/" and without a NUL byte.
bool SafeScriptName(std::string_view name);

// Makes sure `dir` + `filename` (joined without a separator) holds content whose
// MD5 is `checksum`, downloading `url` + `filename` when the file is missing or
// differs; sets mode 0755 on success. Error: the open, download or write error.
absl::Status checkScript(const std::string& url, const std::string& dir,
                         const std::string& filename, const std::string& checksum);

// Fetches `url` + `filename` with an HTTP(S) GET (5 s per stage, and the body is
// abandoned once 5 s have passed since the request began), checks the body's MD5
// against `checksum` and puts it in place at `dir` + `filename` through a temporary
// file. Errors: the request's, "download script failed, StatusCode:<code>" for a
// status other than 200, an MD5 mismatch, or the file's.
absl::Status downloadScript(const std::string& url, const std::string& dir,
                            const std::string& filename, const std::string& checksum);

}  // namespace control
