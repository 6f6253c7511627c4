#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace vellumark {

// Each writer encodes a bitmap into file bytes and leaves the bitmap unchanged.
QByteArray encodeBmp(const QImage& bitmap);

// Writes the bitmap in the format its extension names. The file is replaced only once the
// new bytes are complete, so a failed save keeps the old file.
void WritePictureFile(const QImage& bitmap, const QString& path);

} // namespace vellumark
