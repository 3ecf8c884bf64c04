// The host's native readers (/proc files read in the agent) replace shell pipelines;
// when a native reader cannot work (its /proc file unreadable), the caller runs the
// pipeline instead. This notes each reader's first fall-back with one WARN line, so a
// host where the native path never works says so once, not every pass. Safe for
// concurrent use.
#pragma once

#include <string_view>

#include "absl/status/status.h"

namespace host {

// Notes that the native reader `reader` failed with `error` and `pipeline` runs in
// its place. The first note of a reader logs WARN "[sys][<reader>] native reader
// failed: <error>, running: <pipeline>"; later ones log the same line at DEBUG.
void NoteFallback(std::string_view reader, const absl::Status& error, std::string_view pipeline);

// Forgets which readers have warned (tests only).
void ResetFallbackNoticesForTest();

}  // namespace host
