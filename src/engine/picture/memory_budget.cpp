#include "picture/memory_budget.h"

#include "error.h"

#include <QString>

#include <algorithm>
#include <unistd.h>

namespace vellumark {

namespace {

thread_local PictureMemoryClaim* currentClaim = nullptr;

// Bytes a pixel costs from reading to saving: the reader's 32-bit pixels or a progressive
// JPEG's coefficients, the 24-bit working picture, the step-back copy, the writer's copy.
constexpr std::int64_t kBytesPerPixel = 12;

QString megabytes(std::int64_t bytes) {
    return QString::number((bytes + (1 << 20) - 1) >> 20);
}

} // namespace

std::int64_t MemoryBudget::peak() const {
    const std::lock_guard lock(mutex_);
    return peak_;
}

void MemoryBudget::acquire(std::int64_t& held, std::int64_t wanted, const char* formatName,
                           std::int64_t width, std::int64_t height) {
    if (wanted <= held) {
        return;
    }
    if (wanted > total_) {
        throw Error(QStringLiteral("%1: the picture of %2 x %3 pixels needs about %4 MB, more "
                                   "than the memory budget of %5 MB")
                        .arg(QLatin1String(formatName))
                        .arg(width)
                        .arg(height)
                        .arg(megabytes(wanted), megabytes(total_)));
    }
    std::unique_lock lock(mutex_);
    // Only a job holding nothing waits: one that already holds memory and needs more is
    // never kept waiting by another, so no two jobs can wait for each other.
    if (held == 0) {
        freed_.wait(lock, [&] { return used_ == 0 || used_ + wanted <= total_; });
    }
    used_ += wanted - held;
    held = wanted;
    peak_ = std::max(peak_, used_);
}

void MemoryBudget::release(std::int64_t& held) {
    if (held == 0) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        used_ -= held;
        held = 0;
    }
    freed_.notify_all();
}

PictureMemoryClaim::PictureMemoryClaim(MemoryBudget& budget)
    : budget_(budget), outer_(currentClaim) {
    currentClaim = this;
}

PictureMemoryClaim::~PictureMemoryClaim() {
    budget_.release(held_);
    currentClaim = outer_;
}

void PictureMemoryClaim::declare(const char* formatName, std::int64_t width, std::int64_t height) {
    budget_.acquire(held_, pictureMemoryCost(width, height), formatName, width, height);
}

void declarePictureSize(const char* formatName, std::int64_t width, std::int64_t height) {
    if (currentClaim) {
        currentClaim->declare(formatName, width, height);
    }
}

std::int64_t pictureMemoryCost(std::int64_t width, std::int64_t height) {
    return width * height * kBytesPerPixel;
}

std::int64_t defaultMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) {
        return std::int64_t(4) << 30;
    }
    return std::int64_t(pages) * pageSize / 2;
}

} // namespace vellumark
