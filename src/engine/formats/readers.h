#pragma once

#include "formats/reader.h"

// One reader a format family, each in a file of its own.
namespace vellumark {

std::unique_ptr<Graphic> readBmp(const ReaderInput& input);
// The same pictures as readBmp, with 24-bit pixels read from the open file straight into the
// picture; null for every other file, which then goes to readBmp whole.
std::unique_ptr<Graphic> readBmpFile(QFile& file, const QString& path);
std::unique_ptr<Graphic> readJpeg(const ReaderInput& input);
std::unique_ptr<Graphic> readPng(const ReaderInput& input);
std::unique_ptr<Graphic> readGif(const ReaderInput& input);
std::unique_ptr<Graphic> readTga(const ReaderInput& input);
std::unique_ptr<Graphic> readPcx(const ReaderInput& input);
std::unique_ptr<Graphic> readSgi(const ReaderInput& input);
std::unique_ptr<Graphic> readPsd(const ReaderInput& input);
std::unique_ptr<Graphic> readPnm(const ReaderInput& input);
std::unique_ptr<Graphic> readCel(const ReaderInput& input);
std::unique_ptr<Graphic> readIco(const ReaderInput& input);
std::unique_ptr<Graphic> readAni(const ReaderInput& input);
std::unique_ptr<Graphic> readTiff(const ReaderInput& input);
// Plain 8-bit RGB TIFF in uncompressed strips, read from the open file straight into the
// picture; null for every other file, which then goes to readTiff whole.
std::unique_ptr<Graphic> readTiffFile(QFile& file, const QString& path);
std::unique_ptr<Graphic> readEps(const ReaderInput& input);
std::unique_ptr<Graphic> readMetafile(const ReaderInput& input);
std::unique_ptr<Graphic> readRla(const ReaderInput& input);
std::unique_ptr<Graphic> readPcd(const ReaderInput& input);
std::unique_ptr<Graphic> readCut(const ReaderInput& input);
std::unique_ptr<Graphic> readPsp(const ReaderInput& input);
// HEIF and AVIF share one container and one reader; the brand tells which it is.
std::unique_ptr<Graphic> readHeif(const ReaderInput& input);
std::unique_ptr<Graphic> readWebp(const ReaderInput& input);
std::unique_ptr<Graphic> readJxl(const ReaderInput& input);

} // namespace vellumark
