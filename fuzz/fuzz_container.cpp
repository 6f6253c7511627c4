// Feeds bytes to the picture container under every registered extension and converts the
// result, as a load from the gui would.
#include "formats/format_table.h"
#include "reader_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the registration, the rest is the file.
    const auto table = vellumark::formatTable();
    const auto& registration = table[data[0] % table.size()];
    const QString path = QStringLiteral("fuzz.") + QString::fromLatin1(registration.extension);
    vellumark::PictureContainer picture;
    try {
        picture.loadFromBytes({data + 1, size - 1}, path);
        vellumark::ConvertTo24Bit(picture);
    } catch (const vellumark::Error&) {
    }
    return 0;
}
