#pragma once

#include <QImage>
#include <QString>

class QWidget;

// Reading pixels back from the screen for "Copy Window" and "Copy Desktop".

// The client area of a window exactly as it shows it, child controls such as the title
// label included, at the client size, in the window's own 32-bit form: widgets paint only on
// the window's thread; the conversion to a 24-bit bitmap can wait for a worker.
QImage captureClientArea(QWidget* window);

// Throws Error with a message the user can act on when this desktop does not let a program
// read the screen (a Wayland session, a display without a screen).
void requireScreenGrabs();

// The screen behind a control of a window: hides the window, waits until what lay behind it
// has repainted, copies the control's area at one pixel less each way and shows the window
// again, also when the copy fails. Parts outside every screen stay black. Throws Error when
// the screen cannot be read.
QImage CaptureDesktopArea(QWidget* window, const QWidget* control);
