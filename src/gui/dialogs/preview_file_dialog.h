#pragma once

#include <QFileDialog>
#include <QLabel>

// The open and save dialogs with a preview of the selected picture beside the file list.
class PreviewFileDialog : public QFileDialog {
    Q_OBJECT
public:
    PreviewFileDialog(QWidget* parent, const QString& graphicFilter);

    // Runs the open dialog, in startFolder when one is given; empty on Cancel.
    static QString getOpenPictureName(QWidget* parent, const QString& graphicFilter,
                                      const QString& startFolder = {});

    // "Desc (*.a;*.b)|*.a;*.b|..." into the dialog's own filter list.
    static QStringList toNameFilters(const QString& graphicFilter);

    // Closes the file name's list of completions with the dialog: accepted with Return
    // while that list showed, the list stayed on the screen, over a save still running.
    void done(int result) override;

private:
    void showPreview(const QString& path);

    QLabel* preview_;
};
