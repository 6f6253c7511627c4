#include "dialogs/label_style_dialog.h"

#include "dialogs/preview_file_dialog.h"
#include "formats/format_table.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace vellumark;

namespace {

template <typename Control> Control* named(Control* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

QSpinBox* percentBox(const char* name, int maximum) {
    auto* box = named(new QSpinBox, name);
    box->setRange(0, maximum);
    box->setSuffix(QStringLiteral(" %"));
    box->setSpecialValueText(QStringLiteral("Off"));
    return box;
}

} // namespace

LabelStyleDialog::LabelStyleDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LabelStyle"));
    setWindowTitle(QStringLiteral("Label style"));

    auto* title = new QGroupBox(QStringLiteral("Title"));
    auto* titleForm = new QFormLayout(title);
    RelativeSize =
        named(new QCheckBox(QStringLiteral("Size as percent of the picture")), "RelativeSize");
    SizePercent = named(new QDoubleSpinBox, "SizePercent");
    SizePercent->setRange(0.1, kSizePercentMax);
    SizePercent->setDecimals(1);
    SizePercent->setSingleStep(0.5);
    SizePercent->setValue(4);
    SizePercent->setSuffix(QStringLiteral(" % of the shorter side"));
    SizePercent->setEnabled(false);
    titleForm->addRow(RelativeSize, SizePercent);

    Outline = percentBox("Outline", kStylePercentMax);
    OutlineColour = named(new QPushButton(QStringLiteral("Outline Colour")), "OutlineColour");
    auto* outlineRow = new QHBoxLayout;
    outlineRow->addWidget(Outline);
    outlineRow->addWidget(OutlineColour);
    titleForm->addRow(QStringLiteral("Outline"), outlineRow);

    Shadow = percentBox("Shadow", kStylePercentMax);
    ShadowColour = named(new QPushButton(QStringLiteral("Shadow Colour")), "ShadowColour");
    auto* shadowRow = new QHBoxLayout;
    shadowRow->addWidget(Shadow);
    shadowRow->addWidget(ShadowColour);
    titleForm->addRow(QStringLiteral("Shadow"), shadowRow);

    AutoColour = named(new QCheckBox(QStringLiteral("Black or white, whichever reads better")),
                       "AutoColour");
    titleForm->addRow(QStringLiteral("Auto colour"), AutoColour);

    auto* logo = new QGroupBox(QStringLiteral("Logo"));
    auto* logoForm = new QFormLayout(logo);
    LogoFile = named(new QLineEdit, "LogoFile");
    LogoBrowse = named(new QPushButton(QStringLiteral("Browse...")), "LogoBrowse");
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(LogoFile);
    fileRow->addWidget(LogoBrowse);
    logoForm->addRow(QStringLiteral("File"), fileRow);
    LogoCorner = named(new QComboBox, "LogoCorner");
    LogoCorner->addItems({QStringLiteral("top-left"), QStringLiteral("top-right"),
                          QStringLiteral("bottom-left"), QStringLiteral("bottom-right"),
                          QStringLiteral("centre")});
    logoForm->addRow(QStringLiteral("Corner"), LogoCorner);
    LogoX = named(new QLineEdit, "LogoX");
    LogoY = named(new QLineEdit, "LogoY");
    auto* offsetRow = new QHBoxLayout;
    offsetRow->addWidget(LogoX);
    offsetRow->addWidget(LogoY);
    LogoX->setToolTip(QStringLiteral("Pixels, or a percent of the shorter side such as 3%"));
    LogoY->setToolTip(LogoX->toolTip());
    logoForm->addRow(QStringLiteral("In from the sides"), offsetRow);
    LogoSize = named(new QLineEdit, "LogoSize");
    LogoSize->setToolTip(
        QStringLiteral("Width in pixels, or a percent of the picture's width such as 12%; "
                       "empty for the logo's own size"));
    logoForm->addRow(QStringLiteral("Width"), LogoSize);
    LogoOpacity = named(new QSpinBox, "LogoOpacity");
    LogoOpacity->setRange(0, 100);
    LogoOpacity->setSuffix(QStringLiteral(" %"));
    logoForm->addRow(QStringLiteral("Opacity"), LogoOpacity);
    ShowLogo = named(new QCheckBox(QStringLiteral("Show over the picture")), "ShowLogo");
    DrawLogo = named(new QPushButton(QStringLiteral("Draw Logo")), "DrawLogo");
    auto* drawRow = new QHBoxLayout;
    drawRow->addWidget(ShowLogo);
    drawRow->addWidget(DrawLogo);
    logoForm->addRow(drawRow);

    CloseButton = named(new QPushButton(QStringLiteral("Close")), "CloseButton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(logo);
    layout->addLayout(buttons);

    const auto tell = [this] {
        if (!loading_) {
            emit changed();
        }
    };
    connect(RelativeSize, &QCheckBox::toggled, this, [this, tell](bool on) {
        SizePercent->setEnabled(on);
        tell();
    });
    connect(SizePercent, &QDoubleSpinBox::valueChanged, this, tell);
    connect(Outline, &QSpinBox::valueChanged, this, tell);
    connect(Shadow, &QSpinBox::valueChanged, this, tell);
    connect(AutoColour, &QCheckBox::toggled, this, tell);
    connect(OutlineColour, &QPushButton::clicked, this,
            [this] { pickColour(OutlineColour, outlineColour_); });
    connect(ShadowColour, &QPushButton::clicked, this,
            [this] { pickColour(ShadowColour, shadowColour_); });
    for (QLineEdit* edit : {LogoFile, LogoX, LogoY, LogoSize}) {
        connect(edit, &QLineEdit::textChanged, this, tell);
    }
    connect(LogoCorner, &QComboBox::currentIndexChanged, this, tell);
    connect(LogoOpacity, &QSpinBox::valueChanged, this, tell);
    connect(ShowLogo, &QCheckBox::toggled, this, tell);
    connect(LogoFile, &QLineEdit::textEdited, this, [this] { ShowLogo->setChecked(true); });
    connect(LogoBrowse, &QPushButton::clicked, this, [this] {
        const QString file = chooseLogoFile
                                 ? chooseLogoFile()
                                 : PreviewFileDialog::getOpenPictureName(this, graphicFilter());
        if (!file.isEmpty()) {
            LogoFile->setText(file);
            ShowLogo->setChecked(true);
        }
    });
    connect(DrawLogo, &QPushButton::clicked, this, &LabelStyleDialog::drawLogo);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
    showColour(OutlineColour, outlineColour_);
    showColour(ShadowColour, shadowColour_);
}

void LabelStyleDialog::pickColour(QPushButton* button, QColor& colour) {
    const std::optional<QColor> chosen =
        chooseColour ? chooseColour(colour) : [&]() -> std::optional<QColor> {
        const QColor picked = QColorDialog::getColor(colour, this);
        return picked.isValid() ? std::optional<QColor>(picked) : std::nullopt;
    }();
    if (chosen) {
        colour = *chosen;
        showColour(button, colour);
        emit changed();
    }
}

void LabelStyleDialog::showColour(QPushButton* button, const QColor& colour) {
    QPixmap swatch(12, 12);
    swatch.fill(colour);
    button->setIcon(QIcon(swatch));
}

Settings LabelStyleDialog::options(Settings settings) const {
    settings.sizePercent = RelativeSize->isChecked() ? SizePercent->value() : 0;
    settings.outline = Outline->value();
    settings.outlineColor = Colour::fromQColor(outlineColour_);
    settings.shadow = Shadow->value();
    settings.shadowColor = Colour::fromQColor(shadowColour_);
    settings.autoColor = AutoColour->isChecked();
    settings.logoFile = LogoFile->text();
    settings.logoCorner = LogoCorner->currentText();
    settings.logoX = LogoX->text().trimmed();
    settings.logoY = LogoY->text().trimmed();
    settings.logoSize = LogoSize->text().trimmed();
    settings.logoOpacity = LogoOpacity->value();
    return settings;
}

void LabelStyleDialog::setOptions(const Settings& settings) {
    loading_ = true;
    RelativeSize->setChecked(settings.sizePercent > 0);
    if (settings.sizePercent > 0) {
        SizePercent->setValue(settings.sizePercent);
    }
    Outline->setValue(settings.outline);
    outlineColour_ = settings.outlineColor.toQColor();
    showColour(OutlineColour, outlineColour_);
    Shadow->setValue(settings.shadow);
    shadowColour_ = settings.shadowColor.toQColor();
    showColour(ShadowColour, shadowColour_);
    AutoColour->setChecked(settings.autoColor);
    LogoFile->setText(settings.logoFile);
    const int corner = LogoCorner->findText(settings.logoCorner);
    LogoCorner->setCurrentIndex(corner >= 0 ? corner : 3);
    LogoX->setText(settings.logoX);
    LogoY->setText(settings.logoY);
    LogoSize->setText(settings.logoSize);
    LogoOpacity->setValue(settings.logoOpacity);
    loading_ = false;
}

bool LabelStyleDialog::logoShown() const {
    return ShowLogo->isChecked();
}

void LabelStyleDialog::setLogoShown(bool shown) {
    ShowLogo->setChecked(shown);
}
