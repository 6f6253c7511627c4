#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vellumark {

// The memory the pictures at work in a folder run may take together. Each job claims what
// its picture will cost before the reader allocates it; a claim that does not fit beside the
// others waits until they finish, and one larger than the whole budget fails that picture.
class MemoryBudget {
public:
    explicit MemoryBudget(std::int64_t bytes) : total_(bytes) {}

    std::int64_t total() const { return total_; }
    // The most the claims added up to at one time.
    std::int64_t peak() const;

private:
    friend class PictureMemoryClaim;
    void acquire(std::int64_t& held, std::int64_t wanted, const char* formatName,
                 std::int64_t width, std::int64_t height);
    void release(std::int64_t& held);

    const std::int64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::int64_t used_ = 0;
    std::int64_t peak_ = 0;
};

// While it lives, the pictures read on this thread claim their memory from the budget; the
// claim goes back when it ends. One per picture of a folder run. Its first declaration
// waits for room; a later, larger one (a second frame) is granted at once, so that no two
// jobs can wait for each other.
class PictureMemoryClaim {
public:
    explicit PictureMemoryClaim(MemoryBudget& budget);
    ~PictureMemoryClaim();
    PictureMemoryClaim(const PictureMemoryClaim&) = delete;
    PictureMemoryClaim& operator=(const PictureMemoryClaim&) = delete;

    void declare(const char* formatName, std::int64_t width, std::int64_t height);

private:
    MemoryBudget& budget_;
    PictureMemoryClaim* outer_;
    std::int64_t held_ = 0;
};

// What a reader calls (through checkPictureSize) with the size its file declares, before it
// allocates the pixels: in a folder run it waits for room in the budget, or throws Error
// when the picture cannot fit at all. Elsewhere it does nothing.
void declarePictureSize(const char* formatName, std::int64_t width, std::int64_t height);

// The memory a picture of that size takes while it is labelled: the decoded pixels, the
// 24-bit working picture, its step-back copy and the writer's rows.
std::int64_t pictureMemoryCost(std::int64_t width, std::int64_t height);

// Half the machine's memory: the budget a folder run has unless told otherwise.
std::int64_t defaultMemoryBudget();

} // namespace vellumark
