// The Text Box window (TForm3): the title text and the name of the picture loaded last.
#include "windows/text_box_window.h"

#include "title/caption.h"
#include "windows/main_window.h"
#include "windows/title_label.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOption>

bool FileNameEdit::event(QEvent* event) {
    // Qt sends ShortcutOverride before it tries any shortcut, and a line edit accepts it for keys
    // it edits with. Returning before the base class sees the event leaves the key to the matching
    // action.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(keyEvent->keyCombination());
        // Let the menu's shortcuts through instead of claiming the key for editing.
        for (const QWidget* widget = this; widget; widget = widget->parentWidget()) {
            // parentWidget() crosses window borders, so the walk goes from the field through the
            // status bar and this window to the window's own parent, if it has one.
            for (const QAction* action : widget->actions()) {
                // A disabled action does not count, so its key goes back to editing the text.
                if (action->isEnabled() && action->shortcut() == pressed) {
                    event->ignore();
                    return false;
                }
            }
        }
    }
    return QLineEdit::event(event);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

void FileNameEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    QLineEdit::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

TALStatusBar::TALStatusBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ALStatusBar1"));
    setFixedHeight(27);
}

void TALStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    QStyleOptionFrame frame;
    frame.initFrom(this);
    // The frame and text belong to the panel only. With a width of 140 the text runs from x = 4 to
    // 138, and Edit1, a child placed at x = 94, covers what lies beneath it.
    frame.rect = QRect(0, 2, panelWidth, height() - 2);
    frame.lineWidth = 1;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(4, 2, panelWidth - 6, height() - 2), Qt::AlignVCenter | Qt::AlignLeft,
                     panelText);
}

void TALStatusBar::contextMenuEvent(QContextMenuEvent* event) {
    emit contextMenuRequested(event->globalPos());
    event->accept();
}

TForm3::TForm3(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Text Box"));
    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setPixelSize(11);
    setFont(windowFont);

    Memo1 = new TMemo(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette memoPalette = Memo1->palette();
    memoPalette.setColor(QPalette::Base, QColor(244, 244, 244));
    Memo1->setPalette(memoPalette);
    // Form1 is still null while the constructor runs, so the slots connected here do nothing for
    // the main window until it is set.
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TForm3::Memo1Change);
    connect(Memo1, &TMemo::doubleClicked, this, &TForm3::Memo1DblClick);

    ALStatusBar1 = new TALStatusBar(this);
    Edit1 = new FileNameEdit(ALStatusBar1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(94, 5, 275, 19);
    QFont editFont(QStringLiteral("Tahoma"));
    editFont.setPixelSize(9);
    Edit1->setFont(editFont);
    connect(Edit1, &FileNameEdit::doubleClicked, this, &TForm3::Edit1DblClick);

    setGeometry(582, 223, 397, 169);
    // A hidden window gets no resize event, but the memo wraps the title at its width
    // from the start.
    placeControls();
}

void TForm3::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The memo must have its new width before FormResize() calls the main window, because
    // displayedLines() wraps at that width.
    placeControls();
    FormResize();
}

void TForm3::placeControls() {
    // The bar keeps its fixed height at the bottom and the memo takes the rest: in a window 169
    // high, the bar's 27 leave 142 for the memo.
    ALStatusBar1->setGeometry(0, height() - ALStatusBar1->height(), width(),
                              ALStatusBar1->height());
    Memo1->setGeometry(0, 0, width(), height() - ALStatusBar1->height());
}

qreal TForm3::memoTextWidth() const {
    // Worked out from the memo's geometry rather than read from its layout, which a hidden
    // memo does not bring up to date.
    return Memo1->contentsRect().width() - 2 * Memo1->document()->documentMargin();
}

QStringList TForm3::displayedLines() const {
    // The lines are worked out afresh on each call from the memo's text, font and width, so there
    // is no stored result to bring up to date when one of these changes.
    return vellumark::wrapMemoLines(vellumark::memoParagraphs(Memo1->toPlainText()), Memo1->font(),
                                    memoTextWidth());
}

void TForm3::setMemoFont(const QFont& font, const QColor& colour) {
    Memo1->setFont(font);
    // Changing a copy of the current palette keeps the background that setMemoColor() set; that
    // method keeps the text colour in the same way.
    QPalette memoPalette = Memo1->palette();
    memoPalette.setColor(QPalette::Text, colour);
    Memo1->setPalette(memoPalette);
}

QColor TForm3::memoColor() const {
    return Memo1->palette().color(QPalette::Base);
}

void TForm3::setMemoColor(const QColor& colour) {
    QPalette memoPalette = Memo1->palette();
    memoPalette.setColor(QPalette::Base, colour);
    Memo1->setPalette(memoPalette);
}

void TForm3::Memo1Change() {
    if (Form1) {
        Form1->SyncTitleLabel();
    }
}

void TForm3::Memo1DblClick() {
    if (Form1) {
        // isHidden() tells whether the label itself was hidden. isVisible() would also be false
        // while its window is hidden, and the toggle would then go the wrong way.
        Form1->movLabel1->setVisible(Form1->movLabel1->isHidden());
    }
}

void TForm3::Edit1DblClick() {
    // Replacing the text emits textChanged, so Memo1Change() passes the new title on to the main
    // window without a call here.
    Memo1->setPlainText(vellumark::fileNamePart(Edit1->text()));
}

void TForm3::FormResize() {
    if (Form1) {
        Form1->SyncTitleLabel();
    }
}
