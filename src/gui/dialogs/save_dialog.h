#pragma once

#include "dialogs/preview_file_dialog.h"

// The save dialog SD1 of "Save Image": a file dialog with the picture preview, default
// extension "jpg", no question before a file is replaced. It offers the name and file type
// confirmed last for as long as the program runs; nothing of it is stored.
class SavePictureDialog : public PreviewFileDialog {
    Q_OBJECT
public:
    explicit SavePictureDialog(QWidget* parent);

    // The fixed filter "Save Image" puts in before each use.
    static const QString& saveFilter();

    // Replaces the file types ("Description|*.a;*.b|..."), keeping the one chosen last.
    void setFilter(const QString& filter);

    // Shows the dialog modally; the chosen path, or empty on Cancel. Until a name has been
    // confirmed, it starts in startFolder when one is given.
    QString Execute(const QString& startFolder = {});

    // The path and the file type (from 0) confirmed last.
    QString FileName;
    int FilterIndex = 0;

private:
    void followFileType(const QString& nameFilter);
};
