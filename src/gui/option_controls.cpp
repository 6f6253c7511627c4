#include "option_controls.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <climits>

namespace {

// A whole number as the field reads it: an optional sign and decimal digits, or hexadecimal
// digits after "$" or "0x"; blanks around it are allowed.
bool readWholeNumber(const QString& text, int* value) {
    QString digits = text.trimmed();
    bool negative = false;
    if (digits.startsWith(u'-') || digits.startsWith(u'+')) {
        negative = digits.startsWith(u'-');
        digits.remove(0, 1);
    }
    int base = 10;
    if (digits.startsWith(u'$')) {
        digits.remove(0, 1);
        base = 16;
    } else if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        digits.remove(0, 2);
        base = 16;
    }
    if (digits.isEmpty() || digits.startsWith(u'-') || digits.startsWith(u'+')) {
        return false;
    }
    bool ok = false;
    const qlonglong magnitude = digits.toLongLong(&ok, base);
    const qlonglong signedValue = negative ? -magnitude : magnitude;
    if (!ok || signedValue < INT_MIN || signedValue > INT_MAX) {
        return false;
    }
    *value = int(signedValue);
    return true;
}

} // namespace

TSpinEdit::TSpinEdit(int minValue, int maxValue, int increment, QWidget* parent)
    : QAbstractSpinBox(parent), minValue_(minValue), maxValue_(maxValue), increment_(increment) {
    setValue(minValue);
}

int TSpinEdit::value() const {
    int typed = 0;
    return readWholeNumber(text(), &typed) ? typed : minValue_;
}

void TSpinEdit::setValue(int value) {
    lineEdit()->setText(QString::number(qBound(minValue_, value, maxValue_)));
}

void TSpinEdit::stepBy(int steps) {
    const qint64 stepped = qint64(value()) + qint64(steps) * increment_;
    setValue(int(qBound(qint64(minValue_), stepped, qint64(maxValue_))));
    selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

QValidator::State TSpinEdit::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

void TSpinEdit::fixup(QString&) const {}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusOutEvent(event);
    const QWidget* next = QApplication::focusWidget();
    if (next && next != this && window()->isAncestorOf(next)) {
        setValue(value());
    }
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns,
                         QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)), columns_(columns) {
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        group_->addButton(button, i);
        buttons_.append(button);
    }
    connect(group_, &QButtonGroup::idClicked, this, [this](int) { emit clicked(); });
    arrange();
}

int TRadioGroup::itemIndex() const {
    return group_->checkedId();
}

void TRadioGroup::setItemIndex(int index) {
    index = qMin(qMax(index, -1), int(buttons_.size()) - 1);
    if (index == itemIndex()) {
        return;
    }
    if (index < 0) {
        group_->setExclusive(false);
        for (QRadioButton* button : buttons_) {
            button->setChecked(false);
        }
        group_->setExclusive(true);
    } else {
        buttons_[index]->setChecked(true);
    }
    emit clicked();
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    arrange();
}

void TRadioGroup::arrange() {
    if (buttons_.isEmpty()) {
        return;
    }
    const int columns = qMax(1, columns_);
    const int perColumn = int((buttons_.size() + columns - 1) / columns);
    const int captionHeight = fontMetrics().height();
    const int left = 8;
    const int top = captionHeight + 2;
    const int columnWidth = (width() - 2 * left) / columns;
    const int rowHeight = qMax(1, (height() - top - 4) / perColumn);
    for (int i = 0; i < buttons_.size(); ++i) {
        const int column = i / perColumn;
        const int row = i % perColumn;
        buttons_[i]->setGeometry(left + column * columnWidth, top + row * rowHeight, columnWidth,
                                 qMin(rowHeight, 17));
    }
}
