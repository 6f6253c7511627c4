#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

// The file-name field. The command menu's shortcuts come before its own editing keys, so
// Del and Ctrl+X run their commands here instead of editing the text.
class FileNameEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void doubleClicked();

protected:
    bool event(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// A status bar that holds child controls, with one text panel.
class TALStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TALStatusBar(QWidget* parent);

    QString panelText = QStringLiteral("Loaded File Name");
    int panelWidth = 140;

signals:
    void contextMenuRequested(const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// The Text Box window: the title text and the name of the picture loaded last.
class TForm3 : public QWidget {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1;
    TALStatusBar* ALStatusBar1;
    FileNameEdit* Edit1;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
