// The Files list window (TForm2): a folder chooser and the pictures of the chosen folders.
#pragma once

#include "files/folder_scan.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>

class TForm1;

// The Files list window: a folder chooser, a status strip and the list of picture paths.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // The window that loads a listed picture; start-up hands it over.
    void setMainWindow(TForm1* mainWindow) { mainWindow_ = mainWindow; }

    QWidget* JvDirectoryEdit1;
    QLineEdit* folderField;
    QToolButton* browseButton;
    QLabel* Panel1;
    QListWidget* ListBox1;
    // "Label all...": the main window's steps over the listed pictures.
    QPushButton* labelAllButton;
    void labelAllClick();
    // The dialog it opened last, for tests.
    QPointer<QDialog> labelAllDialog;

    // The chooser's button: presets the folder browser, then reports where it ended.
    void browseButtonClick();
    // The folder browser closed on this folder (the preset one when cancelled).
    void JvDirectoryEdit1AfterDialog(const QString& name, bool confirmed);
    // Loads the selected path into the main window.
    void ListBox1Click();

    const vellumark::PictureFileList& files() const { return files_; }

    // Tests replace the folder browser: given the preset folder, it returns the folder
    // confirmed, or nothing for Cancel.
    std::function<std::optional<QString>(const QString& preset)> browseForFolder;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString presetFolder() const;
    void showNewEntries();

    TForm1* mainWindow_ = nullptr;
    vellumark::PictureFileList files_;
    QString lastConfirmed_;
    // A click that changed the selection has loaded already; the click itself must not again.
    bool loadedByPress_ = false;
};
