#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QWidget>

// The Files list window: a folder chooser, a status strip and the list of picture paths.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    QWidget* JvDirectoryEdit1;
    QLineEdit* folderField;
    QToolButton* browseButton;
    QLabel* Panel1;
    QListWidget* ListBox1;
};
