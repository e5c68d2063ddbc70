#include "lumacast/setup/flow.h"

#include "lumacast/launcher/log.h"
#include "lumacast/setup/launch.h"

namespace lumacast::launcher {

namespace {

void EndOfFlow(SetupState& state, const PageCall& page) {
  // A fresh install ends with its files in place; the installed launcher is
  // what starts the main program.
  if (!state.freshInstall) {
    LogVerbose(Where() + ": starting");
    StartMainProgram(state);
  }
  LogVerbose(Where() + ": finishing");
  page("goPage", "/page/quit");
}

}  // namespace

bool AfterCheck(SetupState& state, const PageCall& page) {
  if (!state.installer->manifest["files"].empty()) {
    LogVerbose(Where() + ": need Update");
    page("goPage", state.freshInstall ? "/page/download" : "/page/upgrade");
    return true;
  }
  EndOfFlow(state, page);
  return false;
}

void AfterDownload(SetupState& state, const PageCall& page) {
  FinishInstall(state);
  EndOfFlow(state, page);
}

}  // namespace lumacast::launcher
