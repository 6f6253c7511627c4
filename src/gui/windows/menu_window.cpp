// The Menu window (TForm4): the floating command list and the image and title options.
#include "windows/menu_window.h"

#include "command_list.h"
#include "dialogs/font_dialog.h"
#include "option_controls.h"
#include "windows/main_window.h"
#include "windows/text_box_window.h"
#include "windows/title_label.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

using namespace vellumark;

namespace {

// Given to the memo of Form3 while the title is transparent. The label's own colour is not
// overwritten by it, so it can be handed back when the box is cleared.
const QColor kMemoTransparentColour(244, 244, 244);

// Returns the pointer it was given, with its type kept, so a control can be created, named and
// stored in its member in one statement.
template <typename Control> Control* named(Control* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

// Labels and check boxes grow to their text, as the substitute faces can be a little wider
// than the originals they were laid out for.
void autoSizeWidth(QWidget* control) {
    // Only ever widens: a box laid out 81 wide with a hint of 90 becomes 90, and with a hint of 70
    // stays 81. It starts from the current width, so it has to follow setGeometry.
    control->resize(qMax(control->width(), control->sizeHint().width()), control->height());
}

} // namespace

TForm4::TForm4(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Form4"));
    // At 122 wide the two option groups, which start at x 128, lie outside the window until
    // toggleOptionsWidth() widens it.
    setWindowTitle(QStringLiteral("Menu"));
    // Taller than the command list by the three save rows of the image options, and by the
    // "More..." button below the title options.
    setFixedSize(122, 463);
    JvItemsPanel1 = new TCommandList(this);
    JvItemsPanel1->setGeometry(0, 0, 124, 381);

    // The font goes on the window before the groups are built, because their controls inherit it
    // and autoSizeWidth() measures text with it. A pixel size keeps the text in step with the
    // pixel layout whatever the screen's resolution.
    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setPixelSize(11);
    setFont(windowFont);
    JvItemsPanel1->setFont(windowFont);
    // This order matters: buildTitleOptions() also sets the font of SurSize, which
    // buildImageOptions() creates.
    buildImageOptions();
    buildTitleOptions();

    // Both dialogs are made once, owned by this window, and reused by every button that needs
    // them.
    CD1 = named(new QColorDialog(this), "CD1");
    FD1 = new TFontDialog(this);
}

void TForm4::buildImageOptions() {
    GroupBox1 = named(new QGroupBox(QStringLiteral("Image Options"), this), "GroupBox1");
    GroupBox1->setGeometry(128, 2, 201, 244);
    BorderLine = named(new QCheckBox(QStringLiteral("Border Line"), GroupBox1), "BorderLine");
    BorderLine->setGeometry(16, 22, 81, 17);
    autoSizeWidth(BorderLine);
    TitleSpace = named(new QCheckBox(QStringLiteral("Title Space"), GroupBox1), "TitleSpace");
    TitleSpace->setGeometry(108, 22, 73, 17);
    autoSizeWidth(TitleSpace);
    Label1 = named(new QLabel(QStringLiteral("Surround width"), GroupBox1), "Label1");
    Label1->setGeometry(17, 47, 71, 13);
    autoSizeWidth(Label1);
    SurSize = named(new TSpinEdit(1, 50, 1, GroupBox1), "SurSize");
    SurSize->setGeometry(110, 44, 41, 22);
    SurSize->setValue(10);
    Button1 = named(new QPushButton(QStringLiteral("Background Colour"), GroupBox1), "Button1");
    Button1->setGeometry(16, 72, 169, 22);
    Gradients = named(
        new TRadioGroup(QStringLiteral("Gradient Background"),
                        {QStringLiteral("Down"), QStringLiteral("Up"), QStringLiteral("Right"),
                         QStringLiteral("Left"), QStringLiteral("None")},
                        2, GroupBox1),
        "Gradients");
    Gradients->setGeometry(16, 104, 169, 78);
    // Indexes follow the order of the captions above, so 4 is "None". gradientIndex() hands out
    // the same numbers, so reordering the captions changes what its callers read.
    Gradients->setItemIndex(4);
    KeepMetadata =
        named(new QCheckBox(QStringLiteral("Keep photo details"), GroupBox1), "KeepMetadata");
    KeepMetadata->setGeometry(16, 186, 169, 17);
    KeepMetadata->setChecked(true);
    // Under the box it belongs to: without the details there is no location to keep.
    KeepLocation = named(new QCheckBox(QStringLiteral("Keep location"), GroupBox1), "KeepLocation");
    KeepLocation->setGeometry(32, 204, 153, 17);
    KeepLocation->setChecked(true);
    // The toggled signal also fires for setKeepMetadata(), so the settings path greys the box as a
    // click does. Only the enabled state follows; the tick stays and comes back into use with the
    // details. Both boxes start ticked and enabled, so no first call is needed.
    connect(KeepMetadata, &QCheckBox::toggled, KeepLocation, &QCheckBox::setEnabled);
    SaveSRGB = named(new QCheckBox(QStringLiteral("Convert to sRGB"), GroupBox1), "SaveSRGB");
    SaveSRGB->setGeometry(16, 222, 169, 17);
    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Gradients, &TRadioGroup::clicked, this, &TForm4::GradientsClick);
}

void TForm4::buildTitleOptions() {
    GroupBox2 = named(new QGroupBox(QStringLiteral("Title Label Options"), this), "GroupBox2");
    GroupBox2->setGeometry(128, 247, 201, 184);
    Button2 = named(new QPushButton(QStringLiteral("Font"), GroupBox2), "Button2");
    Button2->setGeometry(16, 24, 73, 22);
    Button4 = named(new QPushButton(QStringLiteral("Font Colour"), GroupBox2), "Button4");
    Button4->setGeometry(109, 24, 73, 22);
    Transfont = named(new QCheckBox(QStringLiteral("Transparent"), GroupBox2), "Transfont");
    Transfont->setGeometry(18, 60, 81, 17);
    autoSizeWidth(Transfont);
    Button3 = named(new QPushButton(QStringLiteral("Back Colour"), GroupBox2), "Button3");
    Button3->setGeometry(109, 56, 73, 22);
    // The run of spaces leaves a gap before the percent sign, and MergeVal is laid over it: the
    // label starts at x 20 and the field covers x 86 to 129. MergeVal is created later under the
    // same parent, so it is stacked on top.
    Label2 =
        named(new QLabel(QStringLiteral("Merge Value                   %"), GroupBox2), "Label2");
    Label2->setGeometry(20, 95, 125, 13);
    autoSizeWidth(Label2);
    MergeVal = named(new TSpinEdit(0, 90, 10, GroupBox2), "MergeVal");
    MergeVal->setGeometry(86, 91, 43, 22);
    MergeVal->setValue(0);
    FontDecor = named(new TRadioGroup(QStringLiteral("Font Decoration"),
                                      {QStringLiteral("Raised"), QStringLiteral("Sunken"),
                                       QStringLiteral("None")},
                                      2, GroupBox2),
                      "FontDecor");
    FontDecor->setGeometry(16, 117, 169, 60);
    // Counted from 0 in the caption list, 2 is "None".
    FontDecor->setItemIndex(2);

    QFont spinFont(QStringLiteral("MS Sans Serif"));
    spinFont.setPixelSize(9);
    SurSize->setFont(spinFont);
    MergeVal->setFont(spinFont);

    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm4::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm4::Button4Click);
    // The clicked signal comes from the user only, not from setChecked(), which is why
    // setTransparentTitle() calls the handler itself.
    connect(Transfont, &QCheckBox::clicked, this, &TForm4::TransfontClick);

    More1 = named(new QPushButton(QStringLiteral("More..."), this), "More1");
    // The button belongs to the window, not to GroupBox2, so the group's left edge of 128 is added
    // to line it up with Button2. The group ends at y 431, and the button fills 435 to 457 of the
    // 463 pixels.
    More1->setGeometry(128 + 16, 435, 73, 22);
    connect(More1, &QPushButton::clicked, this, [this] {
        // Form1 is assigned after construction, so it is tested at the click and not when
        // connecting.
        if (Form1) {
            Form1->MoreStyle1Click();
        }
    });
}

void TForm4::toggleOptionsWidth() {
    // Widths are of the outer frame, as the window manager reports it.
    const int frame = frameGeometry().width() - width();
    const int outer = frameGeometry().width();
    // With a frame of 8, a client width of 122 gives an outer width of 130, so the window grows to
    // 332, enough for groups that end at x 329; the next call sees 340 and returns to 122. The
    // comparison includes 130 because that is the narrow width this method itself sets.
    setFixedSize((outer <= 130 ? 340 : 130) - frame, height());
}

void TForm4::placeOver(const QWidget* mainWindow) {
    // Only remembers the window, without owning it; showEvent() does the move, so the pointer must
    // stay valid until the first show.
    mainWindow_ = mainWindow;
}

void TForm4::showEvent(QShowEvent* event) {
    if (!placed_ && mainWindow_) {
        // Set only when the window is really centred, so a show without a main window leaves the
        // chance open, and later shows keep the place the user chose.
        placed_ = true;
        const QRect over = mainWindow_->frameGeometry();
        // For a centre at (500, 400) and a size of 122 by 463, the corner goes to (439, 169).
        move(over.center() - QPoint(width() / 2, height() / 2));
    }
    QWidget::showEvent(event);
}

// ---- reading and setting the options ----------------------------------------------------

bool TForm4::borderLine() const {
    return BorderLine->isChecked();
}

bool TForm4::keepMetadata() const {
    return KeepMetadata->isChecked();
}

void TForm4::setKeepMetadata(bool on) {
    KeepMetadata->setChecked(on);
}

bool TForm4::keepLocation() const {
    // Gives the tick even while the box is greyed, so a caller has to look at keepMetadata() as
    // well.
    return KeepLocation->isChecked();
}

void TForm4::setKeepLocation(bool on) {
    KeepLocation->setChecked(on);
}

bool TForm4::saveSrgb() const {
    return SaveSRGB->isChecked();
}

void TForm4::setSaveSrgb(bool on) {
    SaveSRGB->setChecked(on);
}

bool TForm4::titleSpace() const {
    return TitleSpace->isChecked();
}

int TForm4::surroundSize() const {
    return SurSize->value();
}

int TForm4::gradientIndex() const {
    return Gradients->itemIndex();
}

int TForm4::fontDecoration() const {
    return FontDecor->itemIndex();
}

bool TForm4::transparentTitle() const {
    return Transfont->isChecked();
}

int TForm4::mergeValue() const {
    return MergeVal->value();
}

void TForm4::setBorderLine(bool on) {
    BorderLine->setChecked(on);
}

void TForm4::setTitleSpace(bool on) {
    TitleSpace->setChecked(on);
}

void TForm4::setSurroundSize(int value) {
    SurSize->setValue(value);
}

void TForm4::setGradientIndex(int index) {
    Gradients->setItemIndex(index);
}

void TForm4::setFontDecoration(int index) {
    FontDecor->setItemIndex(index);
}

void TForm4::setTransparentTitle(bool on) {
    Transfont->setChecked(on);
    // setChecked() does not emit clicked, so the effects are applied by hand.
    TransfontClick();
}

void TForm4::setMergeValue(int value) {
    MergeVal->setValue(value);
}

// ---- handlers ---------------------------------------------------------------------------

std::optional<QColor> TForm4::runColourDialog(const QColor& initial) {
    // A hook that is set replaces the dialog completely, and its empty answer counts as Cancel.
    if (chooseColour) {
        return chooseColour(initial);
    }
    // CD1 serves the background, label and font colours in turn, so it must be given the current
    // one each time or it would open on the last colour picked elsewhere.
    CD1->setCurrentColor(initial);
    if (CD1->exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return CD1->selectedColor();
}

std::optional<TForm4::FontChoice> TForm4::runFontDialog(const FontChoice& initial) {
    if (chooseFont) {
        return chooseFont(initial);
    }
    // Font and colour go in and come out together, as this dialog edits both.
    FD1->setCurrent(initial.font, initial.colour);
    if (FD1->exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return FontChoice{FD1->selectedFont(), FD1->selectedColour()};
}

// Form1 must be set before this runs. Cancel leaves the colour alone, but the repaint happens
// either way.
void TForm4::Button1Click() {
    if (const auto chosen = runColourDialog(Form1->Color.toQColor())) {
        Form1->Color = Colour::fromQColor(*chosen);
    }
    Form1->repaint();
}

void TForm4::GradientsClick() {
    if (Form1) {
        Form1->repaint();
    }
}

void TForm4::Button2Click() {
    // An accepted choice replaces both font and font colour; after Cancel the label is still
    // synchronised, with unchanged values.
    if (const auto chosen = runFontDialog({Form1->font(), Form1->fontColor()})) {
        Form1->setFont(chosen->font);
        Form1->setFontColor(chosen->colour);
    }
    Form1->SyncTitleLabel();
}

void TForm4::Button3Click() {
    if (const auto chosen = runColourDialog(Form1->movLabel1->Color())) {
        // Memo and label take the same colour. The button is disabled while "Transparent" is
        // ticked, so a click cannot replace the memo's transparent colour.
        Form1->Form3()->setMemoColor(*chosen);
        Form1->movLabel1->setColor(*chosen);
    }
}

void TForm4::TransfontClick() {
    const bool transparent = Transfont->isChecked();
    // Done before the Form1 test, so the button matches the box even when there is no main window
    // yet.
    Button3->setEnabled(!transparent);
    if (!Form1) {
        return;
    }
    Form1->movLabel1->setTransparent(transparent);
    Form1->Form3()->setMemoColor(transparent ? kMemoTransparentColour : Form1->movLabel1->Color());
}

void TForm4::Button4Click() {
    if (const auto chosen = runColourDialog(Form1->fontColor())) {
        Form1->setFontColor(*chosen);
    }
    Form1->SyncTitleLabel();
}
