#include "dialogs/font_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QVBoxLayout>
#include <iterator>

namespace {

struct NamedColour {
    const char* name;
    QRgb rgb;
};

// The sixteen basic colours a font may take here.
const NamedColour kColours[] = {
    {"Black", 0x000000},  {"Maroon", 0x800000},  {"Green", 0x008000}, {"Olive", 0x808000},
    {"Navy", 0x000080},   {"Purple", 0x800080},  {"Teal", 0x008080},  {"Grey", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},     {"Lime", 0x00FF00},  {"Yellow", 0xFFFF00},
    {"Blue", 0x0000FF},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF},  {"White", 0xFFFFFF},
};

QIcon swatch(const QColor& colour) {
    QPixmap pixmap(16, 12);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

} // namespace

TFontDialog::TFontDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FD1"));
    setWindowTitle(QStringLiteral("Font"));
    chooser_ = new QFontDialog(this);
    chooser_->setWindowFlags(Qt::Widget);
    chooser_->setOption(QFontDialog::NoButtons);

    colours_ = new QComboBox(this);
    colours_->setObjectName(QStringLiteral("fontColour"));
    for (const NamedColour& colour : kColours) {
        const QColor value = QColor::fromRgb(colour.rgb);
        colours_->addItem(swatch(value), QString::fromLatin1(colour.name), value);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* colourRow = new QHBoxLayout;
    colourRow->addWidget(new QLabel(QStringLiteral("Colour:"), this));
    colourRow->addWidget(colours_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(chooser_);
    layout->addLayout(colourRow);
    layout->addWidget(buttons);

    // The chooser's sample is the one line edit that sits alone in a group box.
    for (QGroupBox* group : chooser_->findChildren<QGroupBox*>()) {
        if (auto* edit = group->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)) {
            sample_ = edit;
        }
    }
    connect(colours_, &QComboBox::currentIndexChanged, this, &TFontDialog::showColourInSample);
    showColourInSample();
}

void TFontDialog::showColourInSample() {
    if (!sample_) {
        return;
    }
    const QColor colour = selectedColour();
    QPalette palette = sample_->palette();
    palette.setColor(QPalette::Text, colour);
    // White, silver or yellow letters on the usual white would hardly show.
    const QColor base = qGray(colour.rgb()) > 180 ? QColor(96, 96, 96) : QColor(Qt::white);
    palette.setColor(QPalette::Base, base);
    sample_->setPalette(palette);
}

void TFontDialog::setCurrent(const QFont& font, const QColor& colour) {
    // Show the face the font is drawn with; a classic name stands for a substitute here.
    QFont shown(font);
    shown.setFamilies({QFontInfo(font).family()});
    chooser_->setCurrentFont(shown);
    selectColour(colour);
}

QFont TFontDialog::selectedFont() const {
    return chooser_->currentFont();
}

QColor TFontDialog::selectedColour() const {
    return colours_->currentData().value<QColor>();
}

void TFontDialog::selectColour(const QColor& colour) {
    constexpr int basicColours = int(std::size(kColours));
    while (colours_->count() > basicColours) {
        colours_->removeItem(basicColours);
    }
    int index = colours_->findData(colour);
    if (index < 0) {
        // A colour outside the list stays selectable as it is.
        colours_->addItem(swatch(colour), QStringLiteral("Custom"), colour);
        index = colours_->count() - 1;
    }
    colours_->setCurrentIndex(index);
}
