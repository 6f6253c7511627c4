#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace vellumark {

// Picture buffers of tens of megabytes are made and dropped at every command. By default the
// C library maps each one afresh from the kernel and unmaps it on release, so every new
// buffer pays a page fault per 4 KiB on first touch; on a virtual machine that costs more
// than the command itself. Called once at start, this keeps released buffers for reuse and,
// on Linux, lets new ones be mapped in huge pages.
void keepLargeBuffersForReuse();

// Hands the memory freed so far back to the system. A folder run calls it once its plan is
// made: the names and checks of thousands of pictures take memory for a moment, which would
// otherwise stay with the process, under the pictures, for the whole run.
void releaseFreedMemory();

// A reader filling a fresh picture buffer waits for the kernel to clear every page it
// reaches. This maps the buffer's pages in a second thread, in the order the reader fills
// them, so the clearing happens on another core meanwhile. The contents are never touched.
// Small buffers, and systems that cannot map pages on request, are left alone.
class BackgroundPageMapper {
public:
    enum class Order { Forward, Backward };

    BackgroundPageMapper(void* data, std::size_t size, Order order);
    ~BackgroundPageMapper();
    BackgroundPageMapper(const BackgroundPageMapper&) = delete;
    BackgroundPageMapper& operator=(const BackgroundPageMapper&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Whether a codec may split one picture over a second thread. A folder run that already
// labels a picture on every core turns it off for its workers, where the split would only
// make the jobs wait for each other. Per thread; on by default.
bool codecMayUseSecondThread();
void setCodecMayUseSecondThread(bool allowed);

} // namespace vellumark
