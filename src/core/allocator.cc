/*
 * Applies the allocator bounds once: under AGENT_WITH_TCMALLOC through tcmalloc's numeric
 * properties, otherwise through glibc's mallopt.
 */
#include "core/allocator.h"

#include <malloc.h>
#include <stdlib.h>

#ifdef AGENT_WITH_TCMALLOC
#include <gperftools/malloc_extension.h>
#endif

namespace core {

void BoundAllocatorCaches() {
#ifdef AGENT_WITH_TCMALLOC
  MallocExtension* tcmalloc = MallocExtension::instance();
  // A variable set in the environment wins: the property is then left for tcmalloc to take from
  // it.
  if (::getenv("TCMALLOC_MAX_TOTAL_THREAD_CACHE_BYTES") == nullptr) {
    tcmalloc->SetNumericProperty("tcmalloc.max_total_thread_cache_bytes", kThreadCacheBytes);
  }
  if (::getenv("TCMALLOC_AGGRESSIVE_DECOMMIT") == nullptr) {
    tcmalloc->SetNumericProperty("tcmalloc.aggressive_memory_decommit", 1);
  }
#else
  // A fixed threshold also turns off glibc's dynamic raising of it.
  (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace core
