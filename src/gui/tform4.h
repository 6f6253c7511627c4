#pragma once

#include <QWidget>

class TCommandList;

// The Menu window: the floating command list and the image and title options.
class TForm4 : public QWidget {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    // Centred over the main window the first time it is shown.
    void placeOver(const QWidget* mainWindow);

    TCommandList* JvItemsPanel1;

    // Row 12 of the command list: widen to show the options, or narrow to the list alone.
    void toggleOptionsWidth();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool placed_ = false;
    const QWidget* mainWindow_ = nullptr;
};
