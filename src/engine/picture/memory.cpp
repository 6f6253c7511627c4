#include "picture/memory.h"

#include <cstdlib> // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vellumark {

void keepLargeBuffersForReuse() {
#if defined(__GLIBC__)
    // Large blocks come from the heap instead of fresh mappings (the threshold for those
    // cannot be raised past 32 MiB), and up to a few pictures' worth of released memory stays
    // with the process; more goes back.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

} // namespace vellumark
