/*
 * Serialises Exiv2 use behind one process-wide mutex, which the XMP toolkit also locks through a
 * callback.
 */
#include "formats/exiv2_guard.h"

#include <exiv2/exiv2.hpp>

namespace vellumark {

namespace {

// Recursive, because nested guards and the toolkit's callback lock it again on a thread that
// already holds it.
std::recursive_mutex& exiv2Mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void lockForToolkit(void* mutex, bool lock) {
    auto* held = static_cast<std::recursive_mutex*>(mutex);
    if (lock) {
        held->lock();
    } else {
        held->unlock();
    }
}

} // namespace

Exiv2Guard::Exiv2Guard() : lock_(exiv2Mutex()) {
    static const bool started = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return Exiv2::XmpParser::initialize(lockForToolkit, &exiv2Mutex());
    }();
    (void)started;
}

} // namespace vellumark
