// The window system's part of the window host (GTK 4, Win32): the drag strip
// and the close rule on the engine's window, and the message loop.
#pragma once

#include "lumacast/window/window_host.h"

namespace lumacast::window {

// `window` is the engine's native window handle. A primary-button press
// inside `area` (read at each press) moves the window as its caption would;
// closing the window ends the process at once with exit code 0.
void InstallWindowRules(void* window, const DragArea* area);

// GTK only (Windows' message boxes are the system's own dialogs):
// message boxes become modal dialogs on the display from here on (their
// standard-error line stays); where no display can be opened, the line is
// all. The calling thread is the window's: a box of another thread is shown
// by the window's main loop while that thread waits.
void UseDisplayDialogs();

// The dialog's OK button: its size, and the space between it and the
// dialog's right and bottom edges (and around the text).
inline constexpr int kDialogButtonWidth = 88;
inline constexpr int kDialogButtonHeight = 32;
inline constexpr int kDialogMargin = 18;

// Runs the main loop until PostQuit.
void RunMessageLoop();
void PostQuit();

}  // namespace lumacast::window
