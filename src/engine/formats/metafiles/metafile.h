#pragma once

#include "formats/graphic.h"

#include <QByteArray>
#include <QRectF>
#include <QSize>
#include <cstdint>
#include <memory>

class QPainter;

namespace vellumark {

// A Windows metafile or enhanced metafile, checked record by record when it was read. Its
// records are played onto a canvas each time it is drawn.
struct MetafileData {
    enum class Type { Wmf, Emf };

    QByteArray bytes;
    Type type = Type::Emf;
    QSize size;              // pixels at the screen's resolution
    std::size_t records = 0; // offset of the first record after the headers
    int objectSlots = 0;     // entries of the object (WMF) or handle (EMF) table
    // WMF: the logical window the picture spans at first. EMF: the picture frame in pixels
    // of the reference device, which the records address.
    QRectF frame;
    // EMF: pixels a millimetre of the reference device, for the metric mapping modes.
    double devicePixelsPerMmX = 96 / 25.4;
    double devicePixelsPerMmY = 96 / 25.4;
};

class MetafileGraphic : public Graphic {
public:
    explicit MetafileGraphic(std::shared_ptr<const MetafileData> data) : data_(std::move(data)) {}

    GraphicKind kind() const override { return GraphicKind::Metafile; }
    QSize size() const override { return data_->size; }
    void draw(QPainter& painter, const QRect& target) const override;
    std::unique_ptr<Graphic> clone() const override {
        return std::make_unique<MetafileGraphic>(data_);
    }

    const MetafileData& data() const { return *data_; }

private:
    std::shared_ptr<const MetafileData> data_;
};

// Play the records of a checked metafile scaled into target. Unknown and malformed records
// are skipped; the work done is bounded whatever the records ask for.
void playWmf(const MetafileData& metafile, QPainter& painter, const QRectF& target);
void playEmf(const MetafileData& metafile, QPainter& painter, const QRectF& target);

} // namespace vellumark
