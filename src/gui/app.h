#pragma once

#include <QStringList>
#include <memory>

class TForm1;
class TForm2;
class TForm3;
class TForm4;

// The four windows, one of each, alive from start-up to exit.
struct VellumarkWindows {
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TForm3> Form3;
    std::unique_ptr<TForm2> Form2;
    std::unique_ptr<TForm4> Form4;

    VellumarkWindows();
    ~VellumarkWindows();
};

// Creates the windows in start-up order: the main window (which loads the picture named by
// the first argument), then the Text Box, Files list and Menu windows, all hidden.
std::unique_ptr<VellumarkWindows> createWindows(const QStringList& arguments);
