#pragma once

#include "formats/graphic.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>

namespace vellumark {

struct FormatRegistration;

// Holds nothing or one graphic. The working picture and the step-back copy are containers.
class PictureContainer {
public:
    PictureContainer() = default;
    PictureContainer(const PictureContainer& other) { assign(other); }
    PictureContainer& operator=(const PictureContainer& other) {
        assign(other);
        return *this;
    }
    PictureContainer(PictureContainer&&) noexcept = default;
    PictureContainer& operator=(PictureContainer&&) noexcept = default;

    bool isEmpty() const { return !graphic_; }
    int width() const { return graphic_ ? graphic_->width() : 0; }
    int height() const { return graphic_ ? graphic_->height() : 0; }
    const Graphic* graphic() const { return graphic_.get(); }

    // Reads the file by the format table. On failure throws Error and keeps what it held.
    void loadFromFile(const QString& path);
    // Reads bytes as if they were a file of the given path (the extension picks the reader).
    void loadFromBytes(std::span<const std::uint8_t> bytes, const QString& path);

    // An independent copy of the other's graphic, of the same kind; empty stays empty.
    void assign(const PictureContainer& other);
    // An independent copy of a bitmap: a picture made from nothing, with no photo details.
    void assignBitmap(const QImage& bitmap);
    // New pixels for the same photo: the bitmap replaces the picture, whose photo details
    // stay with it.
    void replaceBitmap(const QImage& bitmap);
    // What the file the picture was loaded from lacked, as its reader reported it (the
    // picture is shown with the missing part filled in); empty for a whole picture.
    const QString& damage() const { return damage_; }
    // The photo details of the held graphic; none when empty.
    const PhotoDetails& photoDetails() const;
    // New details for the held graphic; nothing when empty.
    void setPhotoDetails(PhotoDetails details);
    void setGraphic(std::unique_ptr<Graphic> graphic) { graphic_ = std::move(graphic); }
    void clear() {
        graphic_.reset();
        damage_.clear();
    }

    // The held bitmap. Anything else, and nothing, is first replaced by an empty 0 x 0
    // bitmap, losing the old content.
    QImage& asBitmap();
    // The held bitmap, or null when the container holds no bitmap. Never changes anything.
    const QImage* bitmap() const;

private:
    void loadWith(const FormatRegistration& registration, std::span<const std::uint8_t> bytes,
                  const QString& path);
    // Takes a reader's graphic read from path, or throws when it holds no picture.
    void adopt(const FormatRegistration& registration, std::unique_ptr<Graphic> graphic,
               const QString& path);

    std::unique_ptr<Graphic> graphic_;
    QString damage_;
};

// The working picture becomes a 24-bit bitmap unless it is one. Transparent parts come out
// white. An empty container stays empty.
void ConvertTo24Bit(PictureContainer& picture);

// The 24-bit rendering of any graphic onto white, at its own size.
QImage renderTo24Bit(const Graphic& graphic);

} // namespace vellumark
