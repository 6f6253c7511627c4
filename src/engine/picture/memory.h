#pragma once

namespace vellumark {

// Picture buffers of tens of megabytes are made and dropped at every command. By default the
// C library maps each one afresh from the kernel and unmaps it on release, so every new
// buffer pays a page fault per 4 KiB on first touch; on a virtual machine that costs more
// than the command itself. Called once at start, this keeps released buffers for reuse and,
// on Linux, lets new ones be mapped in huge pages.
void keepLargeBuffersForReuse();

} // namespace vellumark
