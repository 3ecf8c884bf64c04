// How much freed memory the process's allocator may keep. The agent's live heap is
// small (a few MiB), but bursts pass through it: a sink outage sends a minute of
// values through the spool writer and back through the re-sender, a plugin may flood
// its output up to the capture bound. Left at their defaults, both allocators the
// agent is built with keep such memory for good, and the process grows with every
// burst until it reaches their caps.
#pragma once

#include <cstdint>

namespace core {

// What tcmalloc's per-thread caches may hold in total: 4 MiB instead of its default
// of 32 MiB, shared by the agent's fifty or so threads.
inline constexpr int64_t kThreadCacheBytes = 4 << 20;

// Bounds what the allocator keeps of freed memory. With tcmalloc (the release
// build): the per-thread caches together keep at most kThreadCacheBytes, and pages
// freed back to tcmalloc's page heap are returned to the system at once rather than
// kept for later; TCMALLOC_MAX_TOTAL_THREAD_CACHE_BYTES and
// TCMALLOC_AGGRESSIVE_DECOMMIT in the environment override either choice. With
// glibc's allocator (the sanitizer and test builds): every freed block of 256 KiB or
// more goes straight back to the system; glibc would otherwise raise that threshold
// each time such a block is freed. Call first in main, before any thread starts.
void BoundAllocatorCaches();

}  // namespace core
