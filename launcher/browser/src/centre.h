// GTK 4 has no call that places a window; on X11 the window is moved by the
// server itself (a window manager may place it anew).
#pragma once

#include "view.h"

namespace lumacast::browser {

// Centres the view's window on its monitor now, or once it is mapped.
void CentreWindow(wkeWebViewRecord* view);
// Connects the view's window to the centring that waits for its map.
void CentreWhenMapped(wkeWebViewRecord* view);

}  // namespace lumacast::browser
