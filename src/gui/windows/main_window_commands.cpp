// The main window (TForm1): its editing, saving and title commands.
#include "windows/main_window.h"

#include "dialogs/label_style_dialog.h"
#include "dialogs/save_dialog.h"
#include "error.h"
#include "formats/writers.h"
#include "steps/steps.h"
#include "title/caption.h"
#include "title/logo.h"
#include "title/stamp.h"
#include "windows/menu_window.h"
#include "windows/picture_view.h"
#include "windows/text_box_window.h"
#include "windows/title_label.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>

using namespace vellumark;

// ---- editing ----------------------------------------------------------------------------

ImageOptions TForm1::imageOptions() const {
    ImageOptions options;
    options.formColor = Color;
    // Until the Menu window has been handed over, only the form colour is filled in; the other
    // options keep the values ImageOptions starts with.
    if (form4_) {
        options.borderLine = form4_->borderLine();
        options.titleSpace = form4_->titleSpace();
        options.surroundSize = form4_->surroundSize();
        options.gradients = form4_->gradientIndex();
    }
    return options;
}

// Gathered on this thread before the work starts, so that the worker reads plain values and never
// asks a widget for its size.
ResizeContext TForm1::resizeContext() const {
    return {Image1->DisplayedRect(), width(), height(), imageOptions()};
}

// The step is named by testing whitespace before surround: (false, false) records "resize", (true,
// any) "resize-whitespace" and (false, true) "resize-surround". Both contexts are taken before the
// work, because they describe the state the command started in.
void TForm1::runResize(bool whitespace, bool surround) {
    const auto record = recordContext(false);
    const ResizeContext context = resizeContext();
    bool resized = false;
    // Capturing locals by reference works because runInBackground returns only once the work is
    // over.
    const auto work = [&](Workbench& job) {
        resized = ResizePicture(job, whitespace, surround, context);
    };
    // Two answers are needed: runInBackground is false for a stopped or refused command, and
    // resized is false when ResizePicture itself reports no resize. Either way no step is
    // recorded.
    if (runInBackground(work) && resized) {
        stepRecord.add({whitespace ? QStringLiteral("resize-whitespace")
                        : surround ? QStringLiteral("resize-surround")
                                   : QStringLiteral("resize")},
                       record);
        pictureChanged();
        Image1DblClick();
        FormResize();
    }
}

void TForm1::ResizeImage1Click() {
    runResize(false, false);
}

// Runs the whitespace variant, so the record says "resize-whitespace".
void TForm1::ResizetoWindow1Click() {
    runResize(true, false);
}

void TForm1::ResizewithBorder1Click() {
    runResize(false, true);
}

// A null Sender counts as counter-clockwise, so a direct caller that wants a clockwise turn must
// set Sender to an item with tag 10 first.
void TForm1::RotateImage1Click() {
    const bool clockwise = Sender && Sender->property("Tag").toInt() == 10;
    const auto record = recordContext(false);
    const ResizeContext context = resizeContext();
    RotationResult result{};
    if (!runInBackground([&](Workbench& job) { result = RotateImage(job, clockwise, context); })) {
        return;
    }
    stepRecord.add({clockwise ? QStringLiteral("rotate-right") : QStringLiteral("rotate-left")},
                   record);
    // Every finished rotation is recorded, but the view is fitted again only when RotateImage says
    // the size was changed as well.
    if (result.resized) {
        Image1DblClick();
        FormResize();
    }
    pictureChanged();
}

void TForm1::ClearImage1Click() {
    // Taken before the clearing, since the record needs the state the command ran with. Clearing
    // runs directly on this thread and cannot be stopped with Esc.
    const auto context = recordContext(false);
    workbench_.ClearImage();
    stepRecord.add({QStringLiteral("clear")}, context);
    pictureChanged();
}

void TForm1::Restore1Click() {
    // The picture and the record go back together; otherwise "Label all..." would run a step that
    // the picture shown no longer has.
    workbench_.StepBackOne();
    stepRecord.takeBackLast();
    pictureChanged();
}

// Watches the picture's mouse events for the crop drag. The base class answers in the end, so
// Image1 still receives each event that was looked at here.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched != Image1) {
        return QWidget::eventFilter(watched, event);
    }
    // An exception must not travel through Qt's event dispatch, so an Error from the crop code
    // ends here in the error box.
    try {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mouse->position().toPoint();
            Image1MouseDown(mouse->modifiers(), at.x(), at.y());
            break;
        }
        case QEvent::MouseMove: {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            Image1MouseMove(at.x(), at.y());
            break;
        }
        case QEvent::MouseButtonRelease:
            Image1MouseUp(static_cast<QMouseEvent*>(event)->modifiers());
            break;
        default:
            break;
        }
    } catch (const Error& error) {
        showError(error.message());
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::Image1MouseDown(Qt::KeyboardModifiers modifiers, int x, int y) {
    // Kept from the press until the release, because by then the drag has already altered the
    // picture. It is taken at each press, before Crop decides whether a drag begins.
    cropContext_ = recordContext(false);
    if (Crop.mouseDown(workbench_, modifiers.testFlag(Qt::AltModifier), x, y, Image1->size())) {
        pictureChanged();
    }
}

void TForm1::Image1MouseMove(int x, int y) {
    if (Crop.mouseMove(workbench_, x, y)) {
        pictureChanged();
    }
}

void TForm1::Image1MouseUp(Qt::KeyboardModifiers modifiers) {
    // Built before endDrag, so the recorded corners do not depend on what ending the drag leaves
    // in Crop. A drag from 10, 20 to 110, 90 gives "crop", "10", "20", "110", "90".
    const QStringList crop = {QStringLiteral("crop"), QString::number(Crop.CropStartX),
                              QString::number(Crop.CropStartY), QString::number(Crop.CropEndX),
                              QString::number(Crop.CropEndY)};
    bool changed = false;
    // Two separate results: changed asks for a repaint, while area holds a value only when there
    // is something to crop to.
    const auto area = Crop.endDrag(workbench_, modifiers.testFlag(Qt::AltModifier), changed);
    if (changed) {
        // The band is gone from the picture before the copying starts.
        pictureChanged();
    }
    if (area && runInBackground([&](Workbench& job) { CropDrag::cropTo(job, *area); })) {
        // A crop keeps the step-back copy of the command before it.
        stepRecord.add(crop, cropContext_, false);
        pictureChanged();
    }
}

void TForm1::SaveImage1Click() {
    const QImage* bitmap = workbench_.picture().bitmap();
    if (!bitmap || bitmap->isNull()) {
        return; // nothing to save, or a picture that is not a bitmap
    }
    QString path;
    if (chooseSaveFile) {
        path = chooseSaveFile();
    } else {
        if (!SD1) {
            SD1 = new SavePictureDialog(this);
        }
        SD1->setFilter(SavePictureDialog::saveFilter());
        path = SD1->Execute(dialogStartFolder());
    }
    // Cancel is tested first, so the question about the original is never asked for an empty path.
    if (path.isEmpty() || !mayReplaceOriginal(path)) {
        return;
    }
    // The conversion is a command of its own, recorded and taken back by Step Back One.
    if (Form4()->saveSrgb() && !workbench_.picture().photoDetails().icc.isEmpty()) {
        const auto context = recordContext(false);
        // Stopping the conversion gives up the save too; no file has been touched yet.
        if (!runInBackground([](Workbench& job) { job.ConvertToSrgb(); })) {
            return;
        }
        stepRecord.add({QStringLiteral("convert-srgb")}, context);
        pictureChanged();
        // Fetched again because the finished job has replaced the workbench, and the earlier
        // pointer belonged to the picture before the conversion.
        bitmap = workbench_.picture().bitmap();
    }
    // Looked up before writing, to choose the right notice if the save is stopped.
    const bool oldFile = QFileInfo::exists(path);
    // The file is written from a copy sharing the pixels: nothing changes them meanwhile.
    const QImage picture = *bitmap;
    const PhotoDetails details = workbench_.picture().photoDetails();
    const DetailsToKeep keep{Form4()->keepMetadata(), Form4()->keepLocation()};
    QStringList warnings;
    // Filled on the worker and read here only after runInBackground has returned, so the list
    // needs no lock.
    const auto warn = [&warnings](const QString& warning) { warnings.append(warning); };
    if (!runInBackground([&](Workbench&) { WritePictureFile(picture, path, details, keep, warn); },
                         false)) {
        // Stopped with Esc: the file is written whole or not at all.
        showCaptionNotice(oldFile ? QStringLiteral("Save stopped; the old file is kept")
                                  : QStringLiteral("Save stopped"));
    } else if (!warnings.isEmpty()) {
        showMessage(warnings.join(u'\n'));
    }
}

// Any other file is replaced without a question; the photo the picture was made from is
// often the only copy at full size.
bool TForm1::mayReplaceOriginal(const QString& path) {
    // The question comes only when all three hold: there is an original, the picture has changed
    // since it was loaded, and path is that same file. Files are compared by identity, not by
    // spelling, so another path to the original asks as well. Saving an unchanged picture over its
    // own file does not.
    if (!originalFile_ || pictureKey() == originalPictureKey_ ||
        fileIdentity(path) != originalFile_) {
        return true;
    }
    const QString question =
        QStringLiteral("Replace the original picture %1?").arg(QFileInfo(path).fileName());
    if (questionPresenter) {
        return questionPresenter(question);
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Vellumark"), question,
                    QMessageBox::Yes | QMessageBox::No, isVisible() ? this : nullptr);
    // Enter keeps the file: the save dialog offers the last name, so Save, Enter is quick.
    box.setDefaultButton(QMessageBox::No);
    // Anything but Yes, Esc included, keeps the file.
    return box.exec() == QMessageBox::Yes;
}

// ---- title ------------------------------------------------------------------------------

QColor TForm1::fontColor() const {
    // The colour lives in the palette's WindowText role, because a QFont carries none.
    return palette().color(QPalette::WindowText);
}

void TForm1::setFontColor(const QColor& colour) {
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::WindowText, colour);
    setPalette(windowPalette);
}

void TForm1::SyncTitleLabel() {
    // The font goes in first, since the lines read next are those the memo displays, and their
    // breaks can depend on it. The Text Box must have been handed over before this is called.
    form3_->setMemoFont(font(), fontColor());
    titleCaption_ = BuildCaption(steps::keepPlaceholdersWhole(form3_->displayedLines()));
    showTitleCaption();
}

const steps::PictureFacts& TForm1::pictureFacts() {
    const PictureContainer& picture = workbench_.picture();
    const PhotoDetails& details = picture.photoDetails();
    // A picture's blocks are shared, not copied, as it goes through the commands.
    const FactsKey key{details.file, details.exif.constData(), details.iptc.constData(),
                       details.xmp.constData(), QSize(picture.width(), picture.height())};
    // The blocks are compared by address, not content, which stays cheap however large they are.
    // An empty factsKey_ equals no key, so the first call always reads.
    if (factsKey_ != key) {
        facts_ = steps::factsOfPicture(picture);
        // Stored after the facts, so if reading them throws, the next call tries again.
        factsKey_ = key;
    }
    return facts_;
}

void TForm1::showTitleCaption() {
    // Even a lone brace goes through the filling; a title without braces never causes the
    // picture's facts to be read.
    const bool placeholders = titleCaption_.contains(u'{') || titleCaption_.contains(u'}');
    movLabel1->setCaption(placeholders ? steps::fillTextPlaceholders(titleCaption_, pictureFacts())
                                       : titleCaption_);
}

void TForm1::itleLabel1Click() {
    if (titleCaption_.isEmpty()) {
        titleCaption_ = QStringLiteral("TITLE LABEL");
        showTitleCaption();
    }
    // isHidden tells the label's own state, whereas isVisible would also be false while the main
    // window is not shown.
    movLabel1->setVisible(movLabel1->isHidden());
}

void TForm1::StampTitle1Click() {
    // Refused before anything changes, the step-back copy included, in the stamp's own box:
    // the command list would otherwise drop the error without a word.
    if (!movLabel1->isHidden()) {
        try {
            steps::checkTextPlaceholders(titleCaption_);
        } catch (const Error& error) {
            showMessage(error.message());
            return;
        }
    }
    // Everything the stamp needs from widgets is copied here, as the worker must not touch them.
    StampRequest request;
    request.labelVisible = !movLabel1->isHidden();
    request.labelPosition = movLabel1->textPos();
    request.look = movLabel1->look();
    request.decoration = form4_->fontDecoration();
    request.mergeValue = form4_->mergeValue();
    request.displayedRect = Image1->DisplayedRect();
    auto context = recordContext(true);
    // True only when the picture is shown at exactly its own size: 800 x 600 shown as 800 x 600
    // fits, shown as 400 x 300 does not.
    context.fitsPicture = request.displayedRect.width() == workbench_.picture().width() &&
                          request.displayedRect.height() == workbench_.picture().height();
    StampOutcome outcome{};
    if (!runInBackground([&](Workbench& job) { outcome = StampTitle(job, request); })) {
        return;
    }
    if (outcome.result == StampResult::Refused) {
        showMessage(outcome.message);
        return;
    }
    if (outcome.result == StampResult::Stamped) {
        stepRecord.add({QStringLiteral("stamp")}, context);
        pictureChanged();
        // The text is now part of the picture; a visible label would show it twice.
        movLabel1->hide();
    }
}

// ---- label style and logo ---------------------------------------------------------------

LabelStyleDialog* TForm1::labelStyleDialog() {
    if (!labelStyle_) {
        labelStyle_ = new LabelStyleDialog(this);
        // Filled before the signals are connected, so this first filling cannot come back as a
        // change by the user.
        labelStyle_->setOptions(storedSettings_);
        labelStyle_->setLogoShown(logoShown_);
        connect(labelStyle_, &LabelStyleDialog::changed, this, [this] {
            setStyleSettings(labelStyle_->options(storedSettings_), labelStyle_->logoShown());
        });
        connect(labelStyle_, &LabelStyleDialog::drawLogo, this, [this] { DrawLogo1Click(); });
    }
    return labelStyle_;
}

void TForm1::MoreStyle1Click() {
    // A chosen logo shows over the picture while its options are open.
    if (!storedSettings_.logoFile.isEmpty()) {
        setStyleSettings(storedSettings_, true);
    }
    LabelStyleDialog* dialog = labelStyleDialog();
    // Filled again at every opening, because the dialog is kept and the stored settings may have
    // changed since.
    dialog->setOptions(storedSettings_);
    dialog->setLogoShown(logoShown_);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void TForm1::setStyleSettings(const Settings& settings, bool showLogo) {
    storedSettings_ = withControlRanges(settings);
    movLabel1->setLabelStyle(steps::labelStyleOf(storedSettings_));
    logoShown_ = showLogo;
    // The logo file is read only when its name changes, so moving or fading the logo does not read
    // it again. The name is stored before the attempt, so a file that fails is not retried at each
    // change, and the old preview is dropped first so it cannot stand for the new name.
    if (logoPreviewPath_ != storedSettings_.logoFile) {
        logoPreviewPath_ = storedSettings_.logoFile;
        logoPreview_ = QImage();
        if (!logoPreviewPath_.isEmpty()) {
            try {
                logoPreview_ = readLogo(logoPreviewPath_);
            } catch (const Error&) {
                // A file still being typed; the preview waits for a picture.
            }
        }
    }
    Image1->update();
}

// Gives the logo step as recorded: name, file, corner, x, y, size, opacity. Callers pick words by
// index, so this order must stay. Throws Error when an argument is not acceptable.
QStringList TForm1::logoStepWords() const {
    const Settings& s = storedSettings_;
    QStringList words = {QStringLiteral("logo"), s.logoFile, s.logoCorner,
                         s.logoX.isEmpty() ? QStringLiteral("0") : s.logoX,
                         s.logoY.isEmpty() ? QStringLiteral("0") : s.logoY};
    words << (s.logoSize.isEmpty() ? QStringLiteral("100%") : s.logoSize)
          << QString::number(s.logoOpacity);
    // The "100%" above only holds the place at index 5. A preview 240 pixels wide turns it into
    // "240"; without a preview it becomes "1".
    if (s.logoSize.isEmpty()) {
        // Its own size: the width in pixels of the logo as read.
        words[5] =
            logoPreview_.isNull() ? QStringLiteral("1") : QString::number(logoPreview_.width());
    }
    const steps::StepDefinition* step = steps::findStep(QStringLiteral("logo"));
    if (const QString problem = steps::argumentProblem(*step, words.mid(1)); !problem.isEmpty()) {
        throw Error(problem);
    }
    return words;
}

void TForm1::paintLogoOverlay(QPainter& painter, const QRect& shown) {
    if (!logoShown_ || logoPreview_.isNull()) {
        return;
    }
    QStringList words;
    try {
        words = logoStepWords();
    } catch (const Error&) {
        return; // the options are being typed
    }
    LogoPlacement placement;
    // Dereferenced without a test because the words have just passed the argument check in
    // logoStepWords; the parsers' answers below are ignored for the same reason.
    placement.anchor.corner = *parseLabelCorner(words[2]);
    parseAnchorOffset(words[3], placement.anchor.dx, placement.anchor.dxPercent);
    parseAnchorOffset(words[4], placement.anchor.dy, placement.anchor.dyPercent);
    parseLogoSize(words[5], placement);
    parseLogoOpacity(words[6], placement.opacity);
    const PictureContainer& picture = workbench_.picture();
    paintLogoPreview(painter, logoPreview_, QSize(picture.width(), picture.height()), shown,
                     placement);
}

void TForm1::DrawLogo1Click() {
    if (workbench_.picture().isEmpty()) {
        return;
    }
    QStringList words;
    QImage logo;
    try {
        words = logoStepWords();
        if (storedSettings_.logoFile.isEmpty()) {
            throw Error(QStringLiteral("Choose a logo file first"));
        }
        // Read before the work starts, so an unreadable file is reported with the picture
        // untouched.
        logo = readLogo(storedSettings_.logoFile);
    } catch (const Error& error) {
        showError(error.message());
        return;
    }
    LogoPlacement placement;
    placement.anchor.corner = *parseLabelCorner(words[2]);
    parseAnchorOffset(words[3], placement.anchor.dx, placement.anchor.dxPercent);
    parseAnchorOffset(words[4], placement.anchor.dy, placement.anchor.dyPercent);
    parseLogoSize(words[5], placement);
    parseLogoOpacity(words[6], placement.opacity);
    const auto context = recordContext(false);
    try {
        if (!runInBackground([&](Workbench& job) { DrawLogo(job, logo, placement); })) {
            return;
        }
    } catch (const Error& error) {
        // Caught here because the dialog's drawLogo signal calls this directly, without runCommand
        // to show the error.
        showError(error.message());
        return;
    }
    stepRecord.add(words, context);
    pictureChanged();
    // Drawn: what shows there now is the logo itself.
    logoShown_ = false;
    // The dialog exists only once it has been opened; its setting has to follow logoShown_, or its
    // next change would bring the preview back.
    if (labelStyle_) {
        labelStyle_->setLogoShown(false);
    }
    Image1->update();
}
