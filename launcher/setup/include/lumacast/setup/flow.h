// What follows the login, decided once for both drivers of setup: the
// window's native functions (the pages poll them) and the command line's
// --login, which waits for the passes itself. Each step tells the page where
// to go through `page` ("goPage").
#pragma once

#include "lumacast/setup/login.h"
#include "lumacast/setup/startup.h"

namespace lumacast::setup {

// Once the check pass is done. With files to fetch the page goes to the
// download page (a fresh install) or the upgrade page and true is returned:
// the download pass comes next. With nothing to fetch the flow ends as
// AfterDownload ends it, and false is returned (when it returns at all).
bool AfterCheck(SetupState& state, const PageCall& page);

// Once the download pass has finished: the install finished (FinishInstall),
// then the end of the flow: the main program started unless this is a fresh
// install (which ends the process), else the page sent to the quit page.
void AfterDownload(SetupState& state, const PageCall& page);

}  // namespace lumacast::setup
