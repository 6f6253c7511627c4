/*
 * Matches a file's leading bytes against fixed signatures and gives the extension of the first
 * that fits. extensionForSignature walks a table of prefixes, then tries two RIFF kinds, and
 * leaves the rest to isoMediaExtension. The byte comparisons go through startsWith, so empty or
 * short input ends in an empty string.
 */
#include "formats/signatures.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vellumark {

namespace {

// The length is tested first, so a magic of 4 at offset 8 needs 12 bytes. The cast matters where
// char is signed: 0xFF would be -1 there and never equal 255.
bool startsWith(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin() + std::ptrdiff_t(offset),
                      [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

using namespace std::string_view_literals;

// ISO base media files name their kind by the major brand of the leading "ftyp" box.
QString isoMediaExtension(std::span<const std::uint8_t> bytes) {
    if (!startsWith(bytes, 4, "ftyp"sv)) {
        return {};
    }
    constexpr std::array<std::pair<std::string_view, const char*>, 8> kBrands = {{
        {"avif"sv, "avif"},
        {"avis"sv, "avif"},
        {"heic"sv, "heic"},
        {"heix"sv, "heic"},
        {"heim"sv, "heic"},
        {"heis"sv, "heic"},
        {"mif1"sv, "heif"},
        {"msf1"sv, "heif"},
    }};
    // Compatible brands further on are not looked at, so a major brand of "mp42" gives an empty
    // string.
    for (const auto& [brand, extension] : kBrands) {
        if (startsWith(bytes, 8, brand)) {
            return QString::fromLatin1(extension);
        }
    }
    return {};
}

} // namespace

QString extensionForSignature(std::span<const std::uint8_t> bytes) {
    struct Signature {
        std::size_t offset;
        std::string_view magic;
        const char* extension;
    };
    // The sv suffix keeps zero bytes: "II*\0"sv is 4 long, while a plain C string would end after
    // 3.
    static constexpr std::array<Signature, 13> kSignatures = {{
        {0, "\xFF\xD8\xFF"sv, "jpg"},
        {0, "\x89PNG\r\n\x1A\n"sv, "png"},
        {0, "GIF87a"sv, "gif"},
        {0, "GIF89a"sv, "gif"},
        {0, "II*\0"sv, "tif"},
        {0, "MM\0*"sv, "tif"},
        {0, "8BPS"sv, "psd"},
        {0, "\xFF\x0A"sv, "jxl"},
        {0, "\0\0\0\x0CJXL \r\n\x87\n"sv, "jxl"},
        {0, "\x01\0\0\0"sv, "emf"}, // with " EMF" at 40, checked below
        {0, "\xD7\xCD\xC6\x9A"sv, "wmf"},
        {0, "\0\0\1\0"sv, "ico"},
        {0, "BM"sv, "bmp"},
    }};
    for (const Signature& signature : kSignatures) {
        if (!startsWith(bytes, signature.offset, signature.magic)) {
            continue;
        }
        if (std::string_view(signature.extension) == "emf" && !startsWith(bytes, 40, " EMF"sv)) {
            continue;
        }
        return QString::fromLatin1(signature.extension);
    }
    // Bytes 4 to 7 hold the RIFF size, which varies, so the kind is compared separately at 8.
    if (startsWith(bytes, 0, "RIFF"sv) && startsWith(bytes, 8, "WEBP"sv)) {
        return QStringLiteral("webp");
    }
    if (startsWith(bytes, 0, "RIFF"sv) && startsWith(bytes, 8, "ACON"sv)) {
        return QStringLiteral("ani");
    }
    return isoMediaExtension(bytes);
}

} // namespace vellumark
