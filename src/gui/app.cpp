#include "app.h"

#include "tform1.h"
#include "tform2.h"
#include "tform3.h"
#include "tform4.h"

VellumarkWindows::VellumarkWindows() = default;
VellumarkWindows::~VellumarkWindows() = default;

std::unique_ptr<VellumarkWindows> createWindows(const QStringList& arguments) {
    auto windows = std::make_unique<VellumarkWindows>();
    windows->Form1 = std::make_unique<TForm1>(arguments);
    windows->Form3 = std::make_unique<TForm3>();
    windows->Form2 = std::make_unique<TForm2>();
    windows->Form4 = std::make_unique<TForm4>();
    windows->Form1->setOtherWindows(windows->Form3.get(), windows->Form2.get(),
                                    windows->Form4.get());
    return windows;
}
