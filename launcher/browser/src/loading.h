// What becomes of a view's loads: the launcher's callbacks hear of every
// resource that finished or failed; a page refused for its certificate alone
// is loaded again once the CA bundle vouches for it; a page whose web process
// ended is loaded again, a few times at most.
#pragma once

#include "view.h"

namespace lumacast::browser {

void WatchLoads(wkeWebViewRecord* view);

}  // namespace lumacast::browser
