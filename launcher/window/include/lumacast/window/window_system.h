// The window system's part of the window host (GTK 4): the drag strip and the
// close rule on the engine's window, and the message loop.
#pragma once

#include "lumacast/window/window_host.h"

namespace lumacast::launcher {

// `window` is the engine's native window handle. A primary-button press
// inside `area` (read at each press) moves the window as its caption would;
// closing the window ends the process at once with exit code 0.
void InstallWindowRules(void* window, const DragArea* area);

// Runs the main loop until PostQuit.
void RunMessageLoop();
void PostQuit();

}  // namespace lumacast::launcher
