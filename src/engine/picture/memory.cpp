#include "picture/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib> // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vellumark {

namespace {

#if defined(__GLIBC__) && defined(__linux__)
// Address space only: pages cost memory once written.
constexpr std::size_t kHugePageHeap = std::size_t(1) << 30;
constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
constexpr std::size_t kFenceBytes = std::size_t(256) << 10;

// A fresh picture buffer pays one page fault per 4 KiB on first touch: on a virtual machine
// about a second for 72 MB, more than decoding the picture. With transparent huge pages a
// fault maps 2 MiB. Those are given only where asked for, so a stretch of the heap is made
// once and marked, and the pictures are then made inside it.
void reserveHugePageHeap() {
    void* block = std::malloc(kHugePageHeap);
    if (!block) {
        return;
    }
    // Left in place after the block, so that freeing the block leaves it inside the heap
    // instead of handing it back from the heap's top. Too big for any chunk freed so far,
    // it comes from the top; should it not, the heap stays as it was.
    void* fence = std::malloc(kFenceBytes);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    if (!fence || reinterpret_cast<std::uintptr_t>(fence) < start + kHugePageHeap) {
        std::free(fence);
        std::free(block);
        return;
    }
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + kHugePageHeap) & ~(kHugePage - 1);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    std::free(block);
}
#endif

} // namespace

void releaseFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void keepLargeBuffersForReuse() {
#if defined(__GLIBC__)
    // Large blocks come from the heap instead of fresh mappings (the threshold for those
    // cannot be raised past 32 MiB), and up to a few pictures' worth of released memory stays
    // with the process; more goes back.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
#if defined(__GLIBC__) && defined(__linux__)
    reserveHugePageHeap();
#endif
}

BackgroundPageMapper::BackgroundPageMapper(void* data, std::size_t size, Order order) {
#if defined(__linux__)
#if !defined(MADV_POPULATE_WRITE)
    constexpr int MADV_POPULATE_WRITE = 23; // Linux 5.14
#endif
    constexpr std::size_t kWorthwhile = std::size_t(8) << 20;
    constexpr std::uintptr_t kStep = std::uintptr_t(2) << 20;
    if (!data || size < kWorthwhile) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // madvise takes whole pages; the partial ones at the ends are left to the reader.
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (start + size) & ~(page - 1);
    if (last <= first) {
        return;
    }
    thread_ = std::thread([this, first, last, order] {
        const std::uintptr_t steps = (last - first + kStep - 1) / kStep;
        for (std::uintptr_t i = 0; i < steps && !stop_.load(std::memory_order_relaxed); ++i) {
            const std::uintptr_t index = order == Order::Forward ? i : steps - 1 - i;
            const std::uintptr_t from = first + index * kStep;
            const std::uintptr_t to = std::min(from + kStep, last);
            if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) {
                return; // an older kernel, or no memory left: the reader's own faults will do
            }
        }
    });
#else
    static_cast<void>(data);
    static_cast<void>(size);
    static_cast<void>(order);
#endif
}

BackgroundPageMapper::~BackgroundPageMapper() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) {
        thread_.join();
    }
}

namespace {
thread_local bool codecSecondThreadAllowed = true;
} // namespace

bool codecMayUseSecondThread() {
    return codecSecondThreadAllowed;
}

void setCodecMayUseSecondThread(bool allowed) {
    codecSecondThreadAllowed = allowed;
}

} // namespace vellumark
