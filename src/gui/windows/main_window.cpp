// The main window (TForm1): the picture, the title label and the command menu.
#include "windows/main_window.h"

#include "command_list.h"
#include "command_table.h"
#include "desktop_open.h"
#include "dialogs/preview_file_dialog.h"
#include "editing/shading.h"
#include "error.h"
#include "files/readme_place.h"
#include "formats/format_table.h"
#include "formats/picture_container.h"
#include "picture/bitmap.h"
#include "screen_capture.h"
#include "title/label_anchor.h"
#include "title/title_font.h"
#include "window_settings.h"
#include "windows/files_list_window.h"
#include "windows/menu_window.h"
#include "windows/picture_view.h"
#include "windows/progress_strip.h"
#include "windows/text_box_window.h"
#include "windows/title_label.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

using namespace vellumark;

namespace {

const QString kClipboardFile = QStringLiteral("Clipboard File");

} // namespace

TForm1::TForm1(const QStringList& arguments, QWidget* parent)
    : QWidget(parent), arguments_(arguments) {
    setObjectName(QStringLiteral("Form1"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    resize(420, 268);

    // The title font: the label shows it and stamping draws with it.
    setFont(defaultTitleFont());
    setFontColor(QColor::fromRgb(kDefaultTitleColour));

    Image1 = new TImageRect(&workbench_.picture(), this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(rect());
    connect(Image1, &TImageRect::doubleClicked, this, &TForm1::Image1DblClick);
    Image1->installEventFilter(this);

    movLabel1 = new TMovinglabel(this);
    movLabel1->setCaption(QStringLiteral("TITLE LABEL"));
    movLabel1->setColor(QColor(252, 205, 235));
    movLabel1->setTransparent(true);
    movLabel1->move(71, 34);
    movLabel1->hide();
    connect(movLabel1, &TMovinglabel::doubleClicked, this, &TForm1::extBox1Click);

    ProgressStrip1 = new ProgressStrip(this);

    OpenWithShell = openWithDesktop;

    buildMenu();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::setOtherWindows(TForm3* textBox, TForm2* filesList, TForm4* menu) {
    form3_ = textBox;
    form2_ = filesList;
    form4_ = menu;
    // The status bar and its file-name field carry the command menu too.
    form3_->ALStatusBar1->addActions(menuItems);
    connect(form3_->ALStatusBar1, &TALStatusBar::contextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(at); });
    form4_->placeOver(this);
    form3_->Form1 = this;
    form4_->Form1 = this;
    // The picture of the command line came before the windows that hold the options.
    restartRecord();
    connect(form4_->JvItemsPanel1, &TCommandList::itemClick, this, &TForm1::JvItemsPanel1ItemClick);
}

void TForm1::JvItemsPanel1ItemClick(int row) {
    if (row == 12) {
        form4_->toggleOptionsWidth();
        return;
    }
    runCommand(row);
}

void TForm1::buildMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    const auto table = commandTable();
    for (int position = 0; position < int(table.size()); ++position) {
        const CommandEntry& entry = table[position];
        QAction* item = nullptr;
        if (isSeparator(entry)) {
            item = PopupMenu1->addSeparator();
        } else {
            item = PopupMenu1->addAction(QString::fromLatin1(entry.caption));
            item->setShortcut(shortcutOf(entry));
            item->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            item->setShortcutVisibleInContextMenu(true);
            connect(item, &QAction::triggered, this, [this, position] { runCommand(position); });
        }
        item->setObjectName(QString::fromLatin1(entry.itemName));
        item->setProperty("Tag", entry.tag);
        menuItems.append(item);
    }
    addActions(menuItems);
}

// From the menu, a shortcut or the command list alike, a command that fails says so: a
// silent failed save would leave the user believing the picture is saved.
void TForm1::runCommand(int position) {
    if (isBusy()) {
        return; // one command at a time
    }
    const auto table = commandTable();
    try {
        if (position < 0 || position >= int(table.size()) || isSeparator(table[position])) {
            return;
        }
        Sender = menuItems.value(position);
        (this->*table[position].handler)();
    } catch (const Error& error) {
        showError(error.message());
    } catch (const std::exception& error) {
        showError(QString::fromLocal8Bit(error.what()));
    }
}

void TForm1::showError(const QString& message) {
    presentBox(QMessageBox::Critical, withFullStop(message), errorPresenter);
}

void TForm1::showMessage(const QString& message) {
    presentBox(QMessageBox::NoIcon, message, messagePresenter);
}

void TForm1::presentBox(int icon, const QString& text,
                        const std::function<void(const QString&)>& presenter) {
    if (presenter) {
        presenter(text);
        return;
    }
    QMessageBox box(QMessageBox::Icon(icon), QStringLiteral("Vellumark"), text, QMessageBox::Ok,
                    isVisible() ? this : nullptr);
    box.exec();
}

// ---- start-up, showing, closing ---------------------------------------------------------

void TForm1::FormCreate() {
    setAcceptDrops(true);
    if (arguments_.isEmpty()) {
        return;
    }
    const QString& name = arguments_.first();
    if (!passesPictureExtensionTest(name)) {
        return;
    }
    try {
        // Before the window shows, there is nothing to keep painting.
        workbench_.load(name);
        pictureLoadedFrom(name);
        pictureChanged();
    } catch (const Error& error) {
        // Start-up goes on with the start picture; the box comes once the window shows.
        const QString message = error.message();
        QMetaObject::invokeMethod(
            this, [this, message] { showError(message); }, Qt::QueuedConnection);
    }
}

void TForm1::FormShow() {
    LoadSettings();
    if (!arguments_.isEmpty() && form3_) {
        form3_->Edit1->setText(arguments_.first());
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (firstShow_) {
        firstShow_ = false;
        if (const QScreen* screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
        FormShow();
        FormResize();
    }
    takeKeyboardFocus();
}

void TForm1::takeKeyboardFocus() {
    // The Menu window, shown from the settings as this window appears, would take the focus
    // and leave every shortcut dead until the user clicked here. Asked again once the
    // windows shown with this one are up.
    const auto take = [this] {
        if (isVisible()) {
            activateWindow();
            setFocus(Qt::ActiveWindowFocusReason);
        }
    };
    take();
    QTimer::singleShot(0, this, take);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (isBusy()) {
        // The command is stopped first; the window closes once its work is over.
        closeRequested_ = true;
        stopRunningCommand();
        event->ignore();
        return;
    }
    FormCloseQuery();
    event->accept();
    QApplication::closeAllWindows();
}

void TForm1::EXIT1Click() {
    close();
}

// ---- display ----------------------------------------------------------------------------

void TForm1::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    FormPaint(painter);
}

void TForm1::FormPaint(QPainter& painter) {
    const int direction = imageOptions().gradients;
    if (!isGradientDirection(direction)) {
        painter.fillRect(rect(), Color.toQColor());
        return;
    }
    if (background_.size() != size() || backgroundColour_ != Color ||
        backgroundDirection_ != direction) {
        background_ = QImage(size(), QImage::Format_RGB32);
        PaintBackground(background_, {0, 0, width(), height()}, Color, direction);
        backgroundColour_ = Color;
        backgroundDirection_ = direction;
    }
    painter.drawImage(0, 0, background_);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Image1->setGeometry(rect());
    placeProgressStrip();
    FormResize();
}

void TForm1::FormResize() {
    showSizeText();
    update();
}

void TForm1::showSizeText() {
    const PixelRect shown = Image1->DisplayedRect();
    QString title = QStringLiteral("Image size: %1 x %2 pixels").arg(shown.right).arg(shown.bottom);
    // A picture read from a damaged file is shown with what is missing filled in; the caption
    // says so for as long as it is the picture.
    if (const QString& damage = workbench_.picture().damage(); !damage.isEmpty()) {
        title += QStringLiteral(" (damaged file: %1)").arg(damage);
    }
    if (noticeTimer_) {
        noticeTimer_->stop();
    }
    if (isBusy()) {
        idleTitle_ = title; // shown behind the percentage, and alone once the command ends
    } else {
        setWindowTitle(title);
    }
}

void TForm1::showCaptionNotice(const QString& notice) {
    if (!noticeTimer_) {
        noticeTimer_ = new QTimer(this);
        noticeTimer_->setSingleShot(true);
        connect(noticeTimer_, &QTimer::timeout, this, &TForm1::showSizeText);
    }
    setWindowTitle(notice);
    noticeTimer_->start(kCaptionNoticeMs);
}

void TForm1::Image1DblClick() {
    resize(workbench_.picture().width(), height());
    resize(width(), workbench_.picture().height());
}

// Every change of the picture may change the displayed rectangle, and the caption with it.
void TForm1::pictureChanged() {
    Image1->pictureChanged();
    showSizeText();
    if (titleCaption_.contains(u'{') || titleCaption_.contains(u'}')) {
        showTitleCaption();
    }
}

void TForm1::pictureLoadedFrom(const QString& path) {
    originalFile_ = fileIdentity(path);
    originalPictureKey_ = pictureKey();
    pictureFile_ = QFileInfo(path).absoluteFilePath();
}

void TForm1::pictureMadeFromNothing() {
    // The file loaded last stays protected: the picture that would replace it is another.
    pictureFile_.clear();
}

qint64 TForm1::pictureKey() const {
    // Every change of the pixels gives the bitmap a new key; a step back brings the old one.
    const QImage* bitmap = workbench_.picture().bitmap();
    return bitmap ? bitmap->cacheKey() : 0;
}

QString TForm1::dialogStartFolder() const {
    if (pictureFile_.isEmpty()) {
        return {};
    }
    const QFileInfo file(pictureFile_);
    return file.absoluteDir().exists() ? file.absolutePath() : QString();
}

Settings TForm1::recordSettings() const {
    Settings settings = gatherSettings(*this, storedSettings_);
    settings.text = form3_->displayedLines().join(u'\n');
    return settings;
}

steps::StepRecord::Context TForm1::recordContext(bool withLabel) const {
    steps::StepRecord::Context context;
    context.settings = recordSettings();
    context.client = size();
    if (withLabel) {
        if (movLabel1->isHidden()) {
            context.labelWords = {QStringLiteral("hide-label")};
        } else {
            const LabelAnchor anchor =
                nearestLabelAnchor(movLabel1->pos(), movLabel1->size(), Image1->DisplayedRect());
            context.labelWords = {QStringLiteral("label-at"), labelCornerName(anchor.corner),
                                  QString::number(anchor.dx), QString::number(anchor.dy)};
        }
    }
    return context;
}

void TForm1::restartRecord() {
    if (form3_ && form4_) {
        stepRecord.restart(recordSettings(), size());
    }
}

void TForm1::ConvertTo24Bit() {
    vellumark::ConvertTo24Bit(workbench_.picture());
    pictureChanged();
}

// ---- loading ----------------------------------------------------------------------------

bool TForm1::loadIntoPicture(const QString& path) {
    if (!runInBackground([&path](Workbench& job) { job.load(path); })) {
        return false;
    }
    pictureLoadedFrom(path);
    restartRecord();
    pictureChanged();
    return true;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && !isBusy()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    if (isBusy()) {
        event->ignore();
        return;
    }
    QStringList names;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            names.append(QDir::toNativeSeparators(url.toLocalFile()));
        }
    }
    event->acceptProposedAction();
    WMDropFiles(names);
}

void TForm1::WMDropFiles(const QStringList& names) {
    if (names.isEmpty() || isBusy()) {
        return;
    }
    // Only the first file of a drop counts; its name is taken whole, however long.
    const QString& name = names.first();
    try {
        if (passesPictureExtensionTest(name)) {
            const QString previous = form3_->Edit1->text();
            form3_->Edit1->setText(name);
            if (!loadIntoPicture(name)) {
                form3_->Edit1->setText(previous);
                return;
            }
        }
        FormResize();
    } catch (const Error& error) {
        showError(error.message());
    }
}

QString TForm1::runOpenDialog() {
    if (chooseOpenFile) {
        return chooseOpenFile();
    }
    // Until a file is chosen here, the dialog starts beside the picture shown; afterwards
    // it remembers where the last one lay.
    const QString path = PreviewFileDialog::getOpenPictureName(
        this, graphicFilter(), openChoiceMade_ ? QString() : dialogStartFolder());
    openChoiceMade_ = openChoiceMade_ || !path.isEmpty();
    return path;
}

void TForm1::LoadImage1Click() {
    const QString path = runOpenDialog();
    if (path.isEmpty()) {
        return;
    }
    const QString previous = form3_->Edit1->text();
    form3_->Edit1->setText(path);
    if (!loadIntoPicture(path)) {
        form3_->Edit1->setText(previous); // stopped: as if never asked
        return;
    }
    FormResize();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    if (workbench_.picture().isEmpty() || isBusy()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if ((modifiers & Qt::ControlModifier) && event->key() == Qt::Key_C) {
        if (const QImage* bitmap = workbench_.picture().bitmap()) {
            clipboard->setImage(*bitmap);
        } else {
            clipboard->setImage(renderTo24Bit(*workbench_.picture().graphic()));
        }
    }
    if ((modifiers & Qt::ControlModifier) && event->key() == Qt::Key_V) {
        if (clipboard->mimeData() && clipboard->mimeData()->hasImage()) {
            const QImage pasted = clipboard->image();
            if (!pasted.isNull()) {
                form3_->Edit1->setText(kClipboardFile);
                try {
                    workbench_.takeBitmap(pasted);
                    pictureMadeFromNothing();
                    restartRecord();
                    pictureChanged();
                } catch (const Error& error) {
                    showError(error.message());
                }
            }
        }
    }
    if ((modifiers & Qt::ShiftModifier) && event->key() == Qt::Key_V) {
        try {
            const QString field = form3_->Edit1->text();
            const QImage pasted = clipboard->mimeData() && clipboard->mimeData()->hasImage()
                                      ? clipboard->image()
                                      : QImage();
            if (field == kClipboardFile && !pasted.isNull()) {
                workbench_.takeBitmap(pasted);
                pictureMadeFromNothing();
            } else if (runInBackground([&field](Workbench& job) { job.load(field); })) {
                pictureLoadedFrom(field);
            } else {
                return;
            }
            restartRecord();
            pictureChanged();
        } catch (const std::exception&) {
            showMessage(QStringLiteral("Unable to re-load file"));
        }
    }
    event->accept();
}

// ---- opacity ----------------------------------------------------------------------------

void TForm1::wheelEvent(QWheelEvent* event) {
    // One handler run for each notch the wheel reports.
    wheelRemainder_ += event->angleDelta().y();
    while (wheelRemainder_ >= 120) {
        wheelRemainder_ -= 120;
        FormMouseWheelUp(event->modifiers());
    }
    while (wheelRemainder_ <= -120) {
        wheelRemainder_ += 120;
        FormMouseWheelDown(event->modifiers());
    }
    event->accept();
}

void TForm1::FormMouseWheelDown(Qt::KeyboardModifiers modifiers) {
    AlphaBlend = modifiers.testFlag(Qt::ControlModifier);
    if (AlphaBlend && AlphaBlendValue <= 250) {
        AlphaBlendValue += 5;
    }
    applyOpacity();
}

void TForm1::FormMouseWheelUp(Qt::KeyboardModifiers modifiers) {
    AlphaBlend = modifiers.testFlag(Qt::ControlModifier);
    if (AlphaBlend && AlphaBlendValue >= 25) {
        AlphaBlendValue -= 5;
    }
    applyOpacity();
}

void TForm1::applyOpacity() {
    setWindowOpacity(AlphaBlend ? AlphaBlendValue / 255.0 : 1.0);
}

// ---- menu -------------------------------------------------------------------------------

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    if (!isBusy()) {
        PopupMenu1->popup(event->globalPos());
    }
    event->accept();
}

void TForm1::Files1Click() {
    form2_->show();
    form2_->raise();
    form2_->activateWindow();
}

void TForm1::Options1Click() {
    form4_->setVisible(!form4_->isVisible());
}

void TForm1::extBox1Click() {
    form3_->setVisible(!form3_->isVisible());
}

void TForm1::Readme1Click() {
    const QString executableFolder = QCoreApplication::applicationDirPath();
    const QString installedFolder = QStringLiteral(VELLUMARK_INSTALLED_README_FOLDER);
    QStringList guides;
    for (const char* name : {kReadmeDocumentName, kReadmePageName}) {
        const QString path = readmeDocumentPlace(executableFolder, installedFolder, name);
        if (!path.isEmpty()) {
            guides.append(path);
        }
    }
    if (guides.isEmpty()) {
        showMessage(QStringLiteral("The guide is neither beside the program nor in %1.")
                        .arg(QDir::cleanPath(QDir(executableFolder).filePath(installedFolder))));
        return;
    }
    openGuide(guides, {});
}

void TForm1::openGuide(QStringList guides, QStringList tried) {
    if (guides.isEmpty()) {
        showMessage(QStringLiteral("No program on this computer opens the guide. It lies here:\n%1")
                        .arg(tried.join(u'\n')));
        return;
    }
    const QString path = guides.takeFirst();
    tried.append(path);
    const QPointer<TForm1> self(this);
    OpenWithShell(path, [self, guides, tried] {
        if (self) {
            self->openGuide(guides, tried);
        }
    });
}

// ---- settings file, Files list and screen capture ---------------------------------------

void TForm1::LoadSettings() {
    if (!form3_ || !form4_) {
        return;
    }
    const TitleFontSettings current = titleFontOf(*this, storedSettings_.font.charSet);
    storedSettings_ = withControlRanges(loadSettingsFile(settingsFile, current));
    applySettings(*this, storedSettings_);
}

void TForm1::SaveSettings() {
    if (!form3_ || !form4_) {
        return;
    }
    saveSettingsFile(settingsFile, gatherSettings(*this, storedSettings_));
}

void TForm1::FormCloseQuery() {
    try {
        SaveSettings();
    } catch (const Error& error) {
        showError(error.message());
    }
}

void TForm1::loadFromFilesList(const QString& path) {
    loadIntoPicture(path);
}

void TForm1::CopyWindow1Click() {
    const auto context = recordContext(true);
    const QImage capture = captureClientArea(this);
    if (!runInBackground([&](Workbench& job) {
            job.SaveStepBack();
            job.picture().assignBitmap(capture.convertToFormat(kBitmap24Format));
        })) {
        return;
    }
    stepRecord.add({QStringLiteral("copy-window")}, context);
    pictureMadeFromNothing();
    pictureChanged();
}

void TForm1::copy1Click() {
    // Refused before anything changes where the screen cannot be read.
    requireScreenGrabs();
    workbench_.SaveStepBack();
    const bool menuShowing = form4_->isVisible();
    form4_->hide();
    const auto restoreMenu = qScopeGuard([&] { form4_->setVisible(menuShowing); });
    const QImage capture = CaptureDesktopArea(this, Image1);
    workbench_.picture().assignBitmap(capture);
    pictureMadeFromNothing();
    restartRecord();
    pictureChanged();
}
