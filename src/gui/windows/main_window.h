// The main window (TForm1): the picture, the title label and the command menu.
#pragma once

#include "editing/crop.h"
#include "editing/image_commands.h"
#include "editing/workbench.h"
#include "files/file_identity.h"
#include "picture/colour.h"
#include "progress.h"
#include "settings/settings.h"
#include "steps/placeholders.h"
#include "steps/step_record.h"

#include <QAction>
#include <QElapsedTimer>
#include <QList>
#include <QMenu>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class ProgressStrip;
class QTimer;
class SavePictureDialog;
class TImageRect;
class TMovinglabel;
class TForm2;
class TForm3;
class TForm4;

// The main window: the picture, the title label and the command menu.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(const QStringList& arguments, QWidget* parent = nullptr);
    ~TForm1() override;

    // The other windows exist only after this one; start-up hands them over.
    void setOtherWindows(TForm3* textBox, TForm2* filesList, TForm4* menu);

    vellumark::Workbench& workbench() { return workbench_; }
    TForm2* Form2() const { return form2_; }
    TForm3* Form3() const { return form3_; }
    TForm4* Form4() const { return form4_; }

    TImageRect* Image1;
    TMovinglabel* movLabel1;
    QMenu* PopupMenu1;
    // The menu items by position, separators included.
    QList<QAction*> menuItems;

    vellumark::Colour Color = vellumark::Colour::fromRgb(255, 255, 255);
    // The title font is this window's font(); its colour is kept beside it.
    QColor fontColor() const;
    void setFontColor(const QColor& colour);

    // Brings the memo's font and the title label's caption up to date.
    void SyncTitleLabel();
    // The title as the Text Box shows it, placeholders unfilled; the label shows it filled
    // from the working picture.
    QString titleCaption() const { return titleCaption_; }
    // Ctrl+wheel transparency.
    bool AlphaBlend = false;
    int AlphaBlendValue = 180;

    // Command handlers, in menu order.
    void Files1Click();
    void LoadImage1Click();
    void ResizeImage1Click();
    void ResizetoWindow1Click();
    void ResizewithBorder1Click();
    // Both rotation items: tag 10 turns clockwise, any other tag counter-clockwise.
    void RotateImage1Click();
    void ClearImage1Click();
    void CopyWindow1Click();
    void copy1Click();
    void Restore1Click();
    void Options1Click();
    void extBox1Click();
    void itleLabel1Click();
    void StampTitle1Click();
    void SaveImage1Click();
    void EXIT1Click();
    void Readme1Click();

    // Runs the command at a menu position; an error shows in the error box, wherever the
    // command was started from.
    void runCommand(int position);
    // A click on row n of the Menu window's command list.
    void JvItemsPanel1ItemClick(int row);

    void FormResize();
    // Puts the displayed rectangle's size into the caption, "Image size: %d x %d pixels".
    void showSizeText();
    // Shows a short notice in the caption for a moment, then the size text again.
    void showCaptionNotice(const QString& notice);
    static constexpr int kCaptionNoticeMs = 3000;
    void FormPaint(QPainter& painter);
    void Image1DblClick();
    // The Alt-drag crop on the picture.
    void Image1MouseDown(Qt::KeyboardModifiers modifiers, int x, int y);
    void Image1MouseMove(int x, int y);
    void Image1MouseUp(Qt::KeyboardModifiers modifiers);
    vellumark::CropDrag Crop;

    // The menu item whose command is running, as a handler's sender.
    QAction* Sender = nullptr;

    // The "Image Options" as the resize and paint code reads them.
    vellumark::ImageOptions imageOptions() const;
    void ConvertTo24Bit();
    void FormMouseWheelDown(Qt::KeyboardModifiers modifiers);
    void FormMouseWheelUp(Qt::KeyboardModifiers modifiers);
    // A dropped file's name, as the shell hands it over.
    void WMDropFiles(const QStringList& names);

    // Shows a failure as the error box does: message with the full-stop rule, error icon, OK.
    void showError(const QString& message);

    // Shows a command's own refusal: a plain box with the text and OK.
    void showMessage(const QString& message);

    // Tests replace the dialogs and boxes: the open dialog returns the chosen file, or empty
    // for Cancel; the presenters receive the text the box would show.
    std::function<QString()> chooseOpenFile;
    std::function<void(const QString&)> errorPresenter;
    std::function<void(const QString&)> messagePresenter;
    // A Yes/No question; true for Yes.
    std::function<bool(const QString&)> questionPresenter;
    // Opens a document with the desktop's program for its type, without waiting; calls
    // failed, perhaps later, when no program took it.
    std::function<void(const QString& path, const std::function<void()>& failed)> OpenWithShell;

    // Gives this window the keyboard focus, now and once the windows shown with it are up.
    void takeKeyboardFocus();
    // Opens the first of the guides that a program takes, else says where they lie.
    void openGuide(QStringList guides, QStringList tried);

    // A picture chosen in the Files list window; throws Error when it cannot be loaded.
    void loadFromFilesList(const QString& path);

    // The settings file, read at the first showing and written at every close request.
    // Tests point it elsewhere.
    QString settingsFile = vellumark::settingsFilePlace();
    void LoadSettings();
    // Throws Error when the file cannot be written.
    void SaveSettings();
    // Writes the settings and never refuses the close; a failure shows the error box.
    void FormCloseQuery();

    // What was done to the working picture since it was loaded, pasted or captured: the
    // steps "Label all..." runs on other pictures.
    vellumark::steps::StepRecord stepRecord;
    // The options, text, client area and label (when withLabel) a command runs with now.
    vellumark::steps::StepRecord::Context recordContext(bool withLabel) const;
    // A new picture starts a new record.
    void restartRecord();

    // "Save Image"'s dialog, made at its first use. Tests replace it with chooseSaveFile,
    // which returns the chosen path, or empty for Cancel.
    SavePictureDialog* SD1 = nullptr;
    std::function<QString()> chooseSaveFile;

    // Whether a command's pixel work is running on the worker thread. Meanwhile the window
    // paints and moves, and the menu, shortcuts, command list and drops are refused.
    bool isBusy() const { return runningTask_ != nullptr; }
    // Esc while a command runs: a load keeps the picture there was, a save the old file.
    void stopRunningCommand();
    // Called on this thread once a command's work has started on the worker; tests use it
    // to act while the command runs.
    std::function<void()> workStarted;
    // The bar along the bottom edge, shown once a command has run for a moment.
    ProgressStrip* ProgressStrip1;
    // How long a command runs before its progress shows.
    static constexpr int kProgressDelayMs = 300;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenu();
    void runResize(bool whitespace, bool surround);
    vellumark::ResizeContext resizeContext() const;
    void FormCreate();
    void FormShow();
    // False when the user stopped the load.
    bool loadIntoPicture(const QString& path);
    // Runs `work` on the worker thread against a copy of the workbench (the pixels are
    // shared until the work changes them) while this thread goes on painting, and returns
    // once it is over. Finished, the copy becomes the workbench when keepResult is set, and
    // the answer is true. Stopped with Esc, or refused because another command runs,
    // nothing changes and the answer is false. What the work throws comes out here.
    bool runInBackground(const std::function<void(vellumark::Workbench&)>& work,
                         bool keepResult = true);
    void showProgress();
    void placeProgressStrip();
    void pictureChanged();
    // The label's caption: the title with its placeholders filled from the working picture.
    void showTitleCaption();
    // What the title's placeholders take from the working picture, read again only when the
    // picture's file or photo details change.
    const vellumark::steps::PictureFacts& pictureFacts();
    // The settings a recorded command ran with: the title's lines as the Text Box shows them,
    // with explicit breaks, so that other pictures break it where this one did.
    vellumark::Settings recordSettings() const;
    void applyOpacity();
    // An OK box with the program's caption, or the presenter a test put in its place.
    void presentBox(int icon, const QString& text,
                    const std::function<void(const QString&)>& presenter);
    QString runOpenDialog();
    // The picture now shown came from this file (the load paths), or from nothing (paste,
    // capture).
    void pictureLoadedFrom(const QString& path);
    void pictureMadeFromNothing();
    // The folder the open and save dialogs start in until a choice is made in them: that of
    // the file the picture shown came from; empty for none.
    QString dialogStartFolder() const;
    // Whether saving to path would replace the file the picture was loaded from, with a
    // picture changed since; asks, and true when the save may go on.
    bool mayReplaceOriginal(const QString& path);
    qint64 pictureKey() const;

    QString titleCaption_ = QStringLiteral("TITLE LABEL");
    struct FactsKey {
        QString file;
        const char* exif = nullptr;
        const char* iptc = nullptr;
        const char* xmp = nullptr;
        QSize size;
        bool operator==(const FactsKey&) const = default;
    };
    std::optional<FactsKey> factsKey_;
    vellumark::steps::PictureFacts facts_;

    QStringList arguments_;
    vellumark::Workbench workbench_;
    TForm2* form2_ = nullptr;
    TForm3* form3_ = nullptr;
    TForm4* form4_ = nullptr;
    bool firstShow_ = true;
    int wheelRemainder_ = 0;
    // The last values read, for keys that have no control yet.
    vellumark::Settings storedSettings_;
    // The painted gradient, kept until the size, colour or direction changes.
    QImage background_;
    vellumark::Colour backgroundColour_;
    int backgroundDirection_ = -1;
    // The task of the command running on the worker, or null.
    vellumark::TaskControl* runningTask_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    // The caption without the percentage while a command runs.
    QString idleTitle_;
    bool closeRequested_ = false;
    // The file the working picture was last loaded from, as the file system knows it, and
    // the picture as it was then: a save over that file with another picture asks first.
    std::optional<vellumark::FileIdentity> originalFile_;
    qint64 originalPictureKey_ = 0;
    // The file the picture shown came from; empty after a paste or capture.
    QString pictureFile_;
    bool openChoiceMade_ = false;
    QTimer* noticeTimer_ = nullptr;
    // The state an Alt-drag started in, for the record of the crop it makes.
    vellumark::steps::StepRecord::Context cropContext_;
};
