#include "lumacast/setup/flow.h"

#include "lumacast/core/log.h"
#include "lumacast/setup/launch.h"

namespace lumacast::setup {

namespace {

void EndOfFlow(SetupState& state, const PageCall& page) {
  // A fresh install ends with its files in place; the installed launcher is
  // what starts the main program.
  if (!state.freshInstall) {
    Log(LogTo::launcher, "%s: starting", core::Where().c_str());
    StartMainProgram(state);
  }
  Log(LogTo::launcher, "%s: finishing", core::Where().c_str());
  page("goPage", "/page/quit");
}

}  // namespace

bool AfterCheck(SetupState& state, const PageCall& page) {
  if (!state.installer->manifest["files"].empty()) {
    Log(LogTo::launcher, "%s: need Update", core::Where().c_str());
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

}  // namespace lumacast::setup
