// The Text Box window (TForm3): the title text and the name of the picture loaded last.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

class TForm1;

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

// The title memo; a double-click toggles the title label.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

signals:
    void doubleClicked();

protected:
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

    TMemo* Memo1;
    TALStatusBar* ALStatusBar1;
    FileNameEdit* Edit1;
    // The main window, whose title label the memo feeds; set at start-up.
    TForm1* Form1 = nullptr;

    // The lines the memo displays, one for each line on screen, wrapped at its width.
    QStringList displayedLines() const;
    // How wide the memo lays its text out, in pixels.
    qreal memoTextWidth() const;

    // The memo shows the title in the title's font and colour, on its own background.
    void setMemoFont(const QFont& font, const QColor& colour);
    QColor memoColor() const;
    void setMemoColor(const QColor& colour);

    void Memo1Change();
    void Memo1DblClick();
    void Edit1DblClick();
    void FormResize();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeControls();
};
