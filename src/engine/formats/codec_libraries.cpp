/*
 * Fills the two tables of codec functions, either by looking each name up in a library opened at
 * run time or by taking the address of the linked function. The lists in the header drive both
 * ways, and callers reach the tables only through the two accessors at the end.
 * VELLUMARK_HEIF_SONAME alone chooses the way for both codecs, so the two JPEG XL names must be
 * defined along with it.
 */
#include "formats/codec_libraries.h"

#include "error.h"

#include <QString>

#ifdef VELLUMARK_HEIF_SONAME
#include <dlfcn.h>
#endif

namespace vellumark {

namespace {

#ifdef VELLUMARK_HEIF_SONAME

// pictures: what needs the library, for the message when it cannot be loaded.
void* openLibrary(const char* soname, const char* pictures) {
    // Never closed: the codecs' threads and the pictures' buffers may outlive any one use.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        throw Error(QStringLiteral("%1 pictures need %2, which cannot be loaded: %3")
                        .arg(QLatin1String(pictures), QLatin1String(soname),
                             QString::fromLocal8Bit(dlerror())));
    }
    return handle;
}

// `Function` is deduced from the table's field, so the cast gives each pointer the type declared
// in the codec's header.
template <typename Function>
void find(void* handle, const char* soname, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function) {
        throw Error(QStringLiteral("%1 has no function %2")
                        .arg(QLatin1String(soname), QLatin1String(name)));
    }
}

HeifLibrary loadHeif() {
    HeifLibrary library;
    void* heif = openLibrary(VELLUMARK_HEIF_SONAME, "HEIF and AVIF");
// The name serves twice, as the text to look up and as the field to fill.
#define VELLUMARK_FIND(name) find(heif, VELLUMARK_HEIF_SONAME, #name, library.name);
    VELLUMARK_HEIF_FUNCTIONS(VELLUMARK_FIND)
#undef VELLUMARK_FIND
    return library;
}

JxlLibrary loadJxl() {
    JxlLibrary library;
    void* jxl = openLibrary(VELLUMARK_JXL_SONAME, "JPEG XL");
    // The thread runner is a library of its own; without it loading fails, even if the codec
    // itself was found.
    void* threads = openLibrary(VELLUMARK_JXL_THREADS_SONAME, "JPEG XL");
#define VELLUMARK_FIND(name) find(jxl, VELLUMARK_JXL_SONAME, #name, library.name);
    VELLUMARK_JXL_FUNCTIONS(VELLUMARK_FIND)
#undef VELLUMARK_FIND
#define VELLUMARK_FIND(name) find(threads, VELLUMARK_JXL_THREADS_SONAME, #name, library.name);
    VELLUMARK_JXL_THREADS_FUNCTIONS(VELLUMARK_FIND)
#undef VELLUMARK_FIND
    return library;
}

#else

// Where the build links the libraries (not on Linux): their functions themselves.
HeifLibrary loadHeif() {
    HeifLibrary library;
#define VELLUMARK_TAKE(name) library.name = &::name;
    VELLUMARK_HEIF_FUNCTIONS(VELLUMARK_TAKE)
#undef VELLUMARK_TAKE
    return library;
}

JxlLibrary loadJxl() {
    JxlLibrary library;
#define VELLUMARK_TAKE(name) library.name = &::name;
    VELLUMARK_JXL_FUNCTIONS(VELLUMARK_TAKE)
    VELLUMARK_JXL_THREADS_FUNCTIONS(VELLUMARK_TAKE)
#undef VELLUMARK_TAKE
    return library;
}

#endif

} // namespace

const HeifLibrary& heifLibrary() {
    // Initialised once, even with several threads calling. If loadHeif throws, the static stays
    // uninitialised, which is why a later call tries again.
    static const HeifLibrary library = loadHeif();
    return library;
}

const JxlLibrary& jxlLibrary() {
    static const JxlLibrary library = loadJxl();
    return library;
}

} // namespace vellumark
