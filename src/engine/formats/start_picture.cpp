/*
 * Reads the bitmap built into the program's resources and decodes it with readBmp into a new
 * PictureContainer.
 */
#include "formats/start_picture.h"

#include "error.h"
#include "formats/readers.h"

#include <QFile>

namespace vellumark {

PictureContainer startPicture() {
    QFile resource(QStringLiteral(":/vellumark/start.bmp"));
    if (!resource.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("The start picture is missing from the program"));
    }
    // Has to outlive the readBmp call, which gets a pointer into this array.
    const QByteArray bytes = resource.readAll();
    PictureContainer picture;
    picture.setGraphic(readBmp(ReaderInput{
        {reinterpret_cast<const std::uint8_t*>(bytes.constData()), size_t(bytes.size())},
        QStringLiteral("start.bmp")}));
    return picture;
}

} // namespace vellumark
