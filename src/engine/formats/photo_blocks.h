#pragma once

#include <QByteArray>
#include <cstdint>
#include <span>

// The XMP packet and IPTC datasets as the readers find them in their files.
namespace vellumark {

// Largest XMP packet or IPTC block a reader keeps; a photo's are a few kilobytes.
constexpr std::size_t kMaxPhotoBlockBytes = 4u << 20;

// What a JPEG APP1 segment holding XMP starts with, its closing zero included.
constexpr char kXmpSegmentSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr std::size_t kXmpSegmentSignatureLength = sizeof kXmpSegmentSignature; // 29

// What a JPEG APP13 segment of image resources starts with, its closing zero included.
constexpr char kImageResourcesSignature[] = "Photoshop 3.0";
constexpr std::size_t kImageResourcesSignatureLength = sizeof kImageResourcesSignature; // 14

// The IPTC-IIM datasets of a block of image resources ("8BIM" records, as an APP13 segment
// holds after its signature and a TIFF its tag 34377): the data of resource 0x0404. Empty
// when there is none or the block is damaged.
QByteArray iptcFromImageResources(std::span<const std::uint8_t> resources);

// A block as a reader keeps it: empty when it is larger than the bound.
QByteArray boundedBlock(const void* data, std::size_t size);

} // namespace vellumark
