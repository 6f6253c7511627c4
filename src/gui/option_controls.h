#pragma once

#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QGroupBox>
#include <QList>
#include <QRadioButton>
#include <QStringList>

// A whole-number field with arrows. The arrows and the Up and Down keys step within the
// range; a typed value is read as typed, even outside the range, and a text that is not a
// whole number reads as the minimum. Focus moving on to another control of the same window
// pulls the value into the range.
class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    TSpinEdit(int minValue, int maxValue, int increment, QWidget* parent);

    int value() const;
    // Shows the value pulled into the range.
    void setValue(int value);

    int minValue() const { return minValue_; }
    int maxValue() const { return maxValue_; }

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int minValue_;
    int maxValue_;
    int increment_;
};

// A group of radio buttons laid out in columns, filled column by column, with one item
// index (-1 for none). Clicking an item, or setting a different index, reports a click.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);

    int itemIndex() const;
    // Below -1 selects nothing, beyond the last item selects the last.
    void setItemIndex(int index);
    QRadioButton* button(int index) const { return buttons_.at(index); }

signals:
    void clicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    QButtonGroup* group_;
    QList<QRadioButton*> buttons_;
    int columns_;
};
