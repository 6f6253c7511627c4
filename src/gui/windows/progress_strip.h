// The thin bar along the main window's bottom edge while a command runs on the worker.
#pragma once

#include <QWidget>

// Filled from the left in the highlight colour by the share of the work done.
class ProgressStrip : public QWidget {
    Q_OBJECT
public:
    explicit ProgressStrip(QWidget* parent);

    static constexpr int kThickness = 4;

    // Parts per thousand; a negative value shows an empty bar.
    void setPermille(int permille);
    int permille() const { return permille_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int permille_ = -1;
};
