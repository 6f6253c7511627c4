#include "picture/colour_reduction.h"

#include "picture/bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vellumark {

namespace {

constexpr int kLevels = 8;

// Walks the pixels of a 24-bit (blue, green, red) or 32-bit bitmap row by row.
template <typename Visit> void forEachPixel(const QImage& bitmap, Visit&& visit) {
    const int width = bitmap.width();
    const int step = bitmap.format() == QImage::Format_RGB32 ? 4 : 3;
    for (int y = 0; y < bitmap.height(); ++y) {
        const uchar* pixel = bitmap.constScanLine(y);
        for (int x = 0; x < width; ++x, pixel += step) {
            visit(y, x, pixel[2], pixel[1], pixel[0]);
        }
    }
}

// The bitmap in a layout forEachPixel reads: bytes blue, green, red and, for 32 bits, an
// unused fourth, which is how 32-bit pixels lie in memory on a little-endian machine.
QImage readableRows(const QImage& bitmap) {
    constexpr bool rgb32IsBgrx = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    if (bitmap.format() == QImage::Format_BGR888 ||
        (rgb32IsBgrx && bitmap.format() == QImage::Format_RGB32)) {
        return bitmap;
    }
    QImage converted = bitmap.convertToFormat(QImage::Format_BGR888);
    if (converted.isNull()) {
        failOutOfMemory(bitmap.width(), bitmap.height());
    }
    return converted;
}

class Octree {
public:
    Octree() {
        nodes_.reserve(4096);
        reducible_.fill(kNone);
    }

    void add(int red, int green, int blue) {
        if (root_ == kNone) {
            root_ = create(0);
        }
        std::int32_t index = root_;
        for (int level = 0;; ++level) {
            Node& node = nodes_[size_t(index)];
            if (node.leaf) {
                node.red += std::uint64_t(red);
                node.green += std::uint64_t(green);
                node.blue += std::uint64_t(blue);
                ++node.pixels;
                return;
            }
            const int bit = kLevels - 1 - level;
            const int child =
                (((red >> bit) & 1) << 2) | (((green >> bit) & 1) << 1) | ((blue >> bit) & 1);
            std::int32_t next = node.children[child];
            if (next == kNone) {
                next = create(level + 1); // may move the nodes: no reference held across
                nodes_[size_t(index)].children[child] = next;
            }
            index = next;
        }
    }

    int leafCount() const { return leaves_; }

    // Merges the children of the most recently created reducible node of the deepest level
    // that has one; that node becomes a leaf.
    void reduce() {
        int level = kLevels - 1;
        while (level > 0 && reducible_[size_t(level)] == kNone) {
            --level;
        }
        const std::int32_t index = reducible_[size_t(level)];
        if (index == kNone) {
            return;
        }
        Node& node = nodes_[size_t(index)];
        reducible_[size_t(level)] = node.nextReducible;
        int merged = 0;
        for (std::int32_t& child : node.children) {
            if (child == kNone) {
                continue;
            }
            const Node& leaf = nodes_[size_t(child)];
            node.red += leaf.red;
            node.green += leaf.green;
            node.blue += leaf.blue;
            node.pixels += leaf.pixels;
            free_.push_back(child);
            child = kNone;
            ++merged;
        }
        node.leaf = true;
        leaves_ -= merged - 1;
    }

    QList<QRgb> colours() const {
        QList<QRgb> result;
        if (root_ != kNone) {
            collect(root_, result);
        }
        return result;
    }

private:
    static constexpr std::int32_t kNone = -1;

    struct Node {
        std::int32_t children[8];
        std::uint64_t red, green, blue, pixels;
        std::int32_t nextReducible;
        bool leaf;
    };

    std::int32_t create(int level) {
        Node node{};
        for (std::int32_t& child : node.children) {
            child = kNone;
        }
        node.nextReducible = kNone;
        node.leaf = level == kLevels;
        std::int32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
            nodes_[size_t(index)] = node;
        } else {
            index = std::int32_t(nodes_.size());
            nodes_.push_back(node);
        }
        if (node.leaf) {
            ++leaves_;
        } else {
            nodes_[size_t(index)].nextReducible = reducible_[size_t(level)];
            reducible_[size_t(level)] = index;
        }
        return index;
    }

    void collect(std::int32_t index, QList<QRgb>& result) const {
        const Node& node = nodes_[size_t(index)];
        if (node.leaf) {
            result.append(qRgb(int(node.red / node.pixels), int(node.green / node.pixels),
                               int(node.blue / node.pixels)));
            return;
        }
        for (const std::int32_t child : node.children) {
            if (child != kNone) {
                collect(child, result);
            }
        }
    }

    std::vector<Node> nodes_;
    std::vector<std::int32_t> free_;
    std::array<std::int32_t, kLevels> reducible_;
    std::int32_t root_ = kNone;
    int leaves_ = 0;
};

int cellOf(int red, int green, int blue) {
    return ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
}

} // namespace

const std::array<QRgb, 20>& defaultPaletteStaticColours() {
    static const std::array<QRgb, 20> colours = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),     qRgb(0, 128, 0),     qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128),   qRgb(0, 128, 128),   qRgb(192, 192, 192),
        qRgb(192, 220, 192), qRgb(166, 202, 240), qRgb(255, 251, 240), qRgb(160, 160, 164),
        qRgb(128, 128, 128), qRgb(255, 0, 0),     qRgb(0, 255, 0),     qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255),   qRgb(0, 255, 255),   qRgb(255, 255, 255),
    };
    return colours;
}

QList<QRgb> octreeColours(const QImage& bitmap, int maxColours) {
    const QImage rows = readableRows(bitmap);
    maxColours = std::max(maxColours, 1); // a single leaf cannot be reduced further
    Octree tree;
    forEachPixel(rows, [&](int, int, int red, int green, int blue) {
        tree.add(red, green, blue);
        while (tree.leafCount() > maxColours) {
            tree.reduce();
        }
    });
    return tree.colours();
}

QList<QRgb> framedPalette(const QList<QRgb>& quantised) {
    const auto& fixed = defaultPaletteStaticColours();
    QList<QRgb> palette(kReducedPaletteSize, qRgb(0, 0, 0));
    for (int i = 0; i < 10; ++i) {
        palette[i] = fixed[size_t(i)];
        palette[kReducedPaletteSize - 10 + i] = fixed[size_t(10 + i)];
    }
    for (int i = 0; i < quantised.size() && i < kMaxQuantisedColours; ++i) {
        palette[kFirstQuantisedEntry + i] = quantised[i];
    }
    return palette;
}

QImage mapToPalette(const QImage& bitmap, const QList<QRgb>& palette) {
    const QImage rows = readableRows(bitmap);
    QImage indexed(rows.size(), QImage::Format_Indexed8);
    if (indexed.isNull()) {
        failOutOfMemory(bitmap.width(), bitmap.height());
    }
    indexed.setColorTable(palette);

    std::vector<std::int16_t> cells(32 * 32 * 32, -1);
    for (int i = int(palette.size()) - 1; i >= 0; --i) {
        cells[size_t(cellOf(qRed(palette[i]), qGreen(palette[i]), qBlue(palette[i])))] =
            std::int16_t(i);
    }
    auto nearest = [&palette](int red, int green, int blue) {
        int best = 0;
        int bestDistance = 4 * 256;
        for (int i = 0; i < palette.size(); ++i) {
            const QRgb entry = palette[i];
            const int distance = std::abs(qRed(entry) - red) + std::abs(qGreen(entry) - green) +
                                 std::abs(qBlue(entry) - blue);
            if (distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        return best;
    };

    uchar* line = nullptr;
    int lineY = -1;
    forEachPixel(rows, [&](int y, int x, int red, int green, int blue) {
        if (y != lineY) {
            line = indexed.scanLine(y);
            lineY = y;
        }
        std::int16_t& cell = cells[size_t(cellOf(red, green, blue))];
        if (cell < 0) {
            cell = std::int16_t(nearest(red, green, blue));
        }
        line[x] = uchar(cell);
    });
    return indexed;
}

QImage reduceTo256Colours(const QImage& bitmap) {
    return mapToPalette(bitmap, framedPalette(octreeColours(bitmap)));
}

} // namespace vellumark
