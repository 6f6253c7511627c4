#pragma once

#include <QWidget>

// The Menu window: the floating command list and the image and title options.
class TForm4 : public QWidget {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    // Centred over the main window the first time it is shown.
    void placeOver(const QWidget* mainWindow);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool placed_ = false;
    const QWidget* mainWindow_ = nullptr;
};
