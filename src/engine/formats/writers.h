#pragma once

#include "formats/details_for_save.h"
#include "formats/photo_details.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>

namespace vellumark {

// Each writer encodes a bitmap into file bytes and leaves the bitmap unchanged. Bitmaps of
// 8 bits a pixel or fewer keep their palette; deeper ones are written as colour pictures.

// Receives a file's bytes in order as a writer produces them; throws to stop the writer.
using ByteSink = std::function<void(const char* data, qsizetype size)>;

// A Windows bitmap in the bitmap's own pixel format (1, 8, 16, 24 or 32 bits); formats
// with alpha become 24 bits on white.
QByteArray encodeBmp(const QImage& bitmap);
// The same file handed over piece by piece: the headers (and palette) first, then the rows.
void writeBmp(const QImage& bitmap, const ByteSink& sink);

// JFIF, quality 90 with baseline tables, three components, sequential.
QByteArray encodeJpeg(const QImage& bitmap);
// The same file handed over in pieces; an exception from the sink stops the encoder and
// comes out of writeJpeg. Big pictures are encoded on two threads.
void writeJpeg(const QImage& bitmap, const ByteSink& sink);
// The same file with the photo's EXIF block in an APP1 segment and its colour profile in
// APP2 segments right after the JFIF header; without details, the very file writeJpeg makes.
// An EXIF block too long for one segment is left out, and so is a profile of more than 255.
void writeJpegWithDetails(const QImage& bitmap, const PhotoDetails& details, const ByteSink& sink);
// The same file from one libjpeg pass on this thread, handed over as libjpeg makes it.
void writeJpegInOnePass(const QImage& bitmap, const ByteSink& sink);

// Signature, IHDR, IDAT chunks of 65,535 bytes (the rest in the last), IEND. Every row uses
// the Sub filter; one zlib stream at level 7. writePng hands the file over chunk by chunk.
// Taller pictures are compressed in pieces of whole rows, about kPngPieceBytes of filtered
// rows each, side by side on every core and joined into the one stream.
QByteArray encodePng(const QImage& bitmap);
void writePng(const QImage& bitmap, const ByteSink& sink);
constexpr qsizetype kPngPieceBytes = qsizetype(1) << 20;
// The rows of one piece for rows of rowBytes bytes (without the filter byte).
int pngRowsPerPiece(qsizetype rowBytes);

// The same file with the colour profile in an iCCP chunk and the EXIF block in an eXIf chunk,
// both right after IHDR.
void writePngWithDetails(const QImage& bitmap, const PhotoDetails& details, const ByteSink& sink);

// GIF 87a, one picture with a local table of 256 colours, no extension blocks. Deeper
// bitmaps are first reduced by reduceTo256Colours.
QByteArray encodeGif(const QImage& bitmap);

// The device an enhanced metafile is recorded for: its size in pixels and in millimetres.
struct ReferenceDevice {
    QSize pixels;
    QSize millimetres;
};

// The primary screen; without one, a 1024 x 768 screen at 96 pixels an inch.
ReferenceDevice screenReferenceDevice();

// An enhanced metafile holding the bitmap drawn once at its own size: the header, one
// stretched block transfer with the source-copy operation, the end record.
QByteArray encodeEmf(const QImage& bitmap, const ReferenceDevice& device);

// The metafile frame of a picture side, in hundredths of a millimetre at the device's
// resolution, to the nearest integer.
int frameHundredthsOfMm(int pixels, int deviceMillimetres, int devicePixels);

// WebP, lossy at quality 90. Details that are there go into EXIF and ICCP chunks.
QByteArray encodeWebp(const QImage& bitmap, const PhotoDetails& details = {});

// AVIF through libheif's AV1 encoder, 4:2:0, at a quality that looks like our JPEG at 90.
// The profile goes into the colour box, the EXIF into an Exif item.
QByteArray encodeAvif(const QImage& bitmap, const PhotoDetails& details = {});

// JPEG XL at distance 1.0 in the codec's own colour space, with the details' profile attached
// (or else marked sRGB); the EXIF goes into an Exif box before the codestream. writeJxl hands
// the file over as it is encoded.
QByteArray encodeJxl(const QImage& bitmap, const PhotoDetails& details = {});
void writeJxl(const QImage& bitmap, const PhotoDetails& details, const ByteSink& sink);

// Baseline TIFF, 24-bit RGB, Deflate with the horizontal predictor, strips of about 64 KiB.
// The profile goes into the ICC profile tag; EXIF is not written.
QByteArray encodeTiff(const QImage& bitmap, const PhotoDetails& details = {});

// Writes the bitmap in the format the path's extension names (.bmp, .jpg, .jpeg, .png, .gif,
// .emf, .webp, .avif, .jxl, .tif, .tiff, in any letter case). Any other extension writes nothing
// and throws the loader's "Unknown picture file extension" error. The file is replaced only once
// the new bytes are complete, so a failed save keeps the old file. Formats that can carry them get
// the photo's details as `keep` asks, prepared by prepareDetailsForSave; a detail left out
// because it was damaged or did not fit is told to `warn`, once per save, naming the file.
// BMP, GIF and EMF carry no profile: they get the pixels converted from the profile to sRGB
// (the bitmap given stays as it is).
using SaveWarning = std::function<void(const QString&)>;
void WritePictureFile(const QImage& bitmap, const QString& path, const PhotoDetails& details = {},
                      DetailsToKeep keep = {}, const SaveWarning& warn = {});

// Whether WritePictureFile has a writer for the path's extension.
bool hasPictureWriter(const QString& path);

} // namespace vellumark
