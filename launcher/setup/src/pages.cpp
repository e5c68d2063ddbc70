/*
 * Connects the functions the setup page can call to the setup flow. SetupWindowPages gives the
 * window the first page, the allowed origins, the CA bundle, the function table and a heap
 * PageFlow that holds the SetupState, and every handler gets that PageFlow back as `context`.
 * Login, renew and start hand off to Login, StartDownloadPass and StartMainProgram. The polling
 * functions read the installer's atomic counters, and once a pass has finished they run AfterCheck
 * or AfterDownload a single time, guarded by the PageFlow flags.
 */
#include "lumacast/setup/pages.h"

#include <cinttypes>
#include <iterator>
#include <utility>

#include "lumacast/core/desktop.h"
#include "lumacast/dialogs/dialogs.h"
#include "lumacast/core/log.h"
#include "lumacast/core/process.h"
#include "lumacast/setup/flow.h"
#include "lumacast/setup/launch.h"
#include "lumacast/setup/login.h"

namespace lumacast::setup {

namespace {

struct PageFlow {
  SetupState* state = nullptr;
  // The page polls every 300 ms until its navigation commits: the step that
  // sends it on runs once.
  bool checkLeft = false;
  // checkLeft is set by QueryCheckNow before it runs AfterCheck, and transferLeft by QueryNow
  // before it runs AfterDownload.
  bool transferLeft = false;
};

// Valid only for the context pointer that SetupWindowPages stores, which points to a PageFlow.
PageFlow& Flow(void* context) { return *static_cast<PageFlow*>(context); }

// The page's functions for the flow, called inside the page's call.
PageCall PageOf(const window::NativeCall& call) {
  // The returned function keeps only a reference to `call`, so it is used only while the handler
  // that built it is running.
  return [&call](std::string_view function, const std::string& argument) { call.CallPage(function, argument); };
}

// Login reports its own outcome to the page through loginCallback, so the handler returns
// undefined whatever the result.
jsValue OnLogin(const window::NativeCall& call, void* context) {
  const std::string account = call.StringArg(0);
  const std::string password = call.StringArg(1);
  Login(*Flow(context).state, account, password, PageOf(call));
  return call.Undefined();
}

// The integer result of StartDownloadPass reaches the page as a double. A pass that fails later is
// reported through ReportDownloadFailure.
jsValue OnRenew(const window::NativeCall& call, void* context) {
  return call.Double(
      static_cast<double>(core::StartDownloadPass(*Flow(context).state->installer, &ReportDownloadFailure)));
}

jsValue OnStart(const window::NativeCall&, void* context) { StartMainProgram(*Flow(context).state); }

jsValue QueryNow(const window::NativeCall& call, void* context) {
  PageFlow& flow = Flow(context);
  core::Installer& installer = *flow.state->installer;
  Log(LogTo::launcher, "%s: queryNow", core::Where().c_str());
  // The acquire load pairs with the store that sets `finished`, so the download pass's work is
  // visible before AfterDownload runs.
  if (!installer.finished.load(std::memory_order_acquire)) {
    const uint64_t done = installer.doneBytes.load();
    Log(LogTo::launcher, "%s: todo=%" PRIu64 ", done=%" PRIu64, core::Where().c_str(), installer.todoBytes.load(),
        done);
    return call.Double(static_cast<double>(done));
  }
  // std::exchange returns the old flag and sets it. The first poll after the finish sees false and
  // runs AfterDownload. Every later poll sees true and returns 0.
  if (std::exchange(flow.transferLeft, true)) return 0;
  AfterDownload(*flow.state, PageOf(call));
  return 0;
}

jsValue QueryCheckCount(const window::NativeCall& call, void* context) {
  Log(LogTo::launcher, "%s: queryCheckCount", core::Where().c_str());
  // The page divides checkedFiles, returned by queryCheckNow, by this total to show check
  // progress.
  return call.Int(Flow(context).state->installer->totalFiles.load());
}

jsValue QueryCheckNow(const window::NativeCall& call, void* context) {
  PageFlow& flow = Flow(context);
  core::Installer& installer = *flow.state->installer;
  Log(LogTo::launcher, "%s: queryCheckNow", core::Where().c_str());
  if (installer.checkFailed.load(std::memory_order_acquire)) {
    // The page would poll a check that never ends: the user hears of it.
    dialogs::ShowMessageBox("获取版本信息失败！", dialogs::kErrorCaption);
    core::EndProcess(0);
  }
  if (!installer.checkDone.load(std::memory_order_acquire)) {
    Log(LogTo::launcher, "%s: check progress =%d / %d", core::Where().c_str(), installer.checkedFiles.load(),
        installer.totalFiles.load());
    return call.Int(installer.checkedFiles.load());
  }
  // As in QueryNow: only the first poll after checkDone runs AfterCheck, and later polls return 0.
  if (std::exchange(flow.checkLeft, true)) return 0;
  AfterCheck(*flow.state, PageOf(call));
  return 0;
}

// The functions with a fixed argument count log their name first and do
// nothing for another count.
bool Takes(const window::NativeCall& call, const char* logName, int count, const char* file = __builtin_FILE(),
           int line = __builtin_LINE()) {
  // The defaulted arguments capture the caller's file and line, so the log shows the handler that
  // called Takes and not this helper.
  Log(LogTo::launcher, "%s: %s ", core::Where(file, line).c_str(), logName);
  return call.ArgCount() == count;
}

jsValue OpenUrlFunction(const window::NativeCall& call, void*) {
  if (!Takes(call, "OpenURL", 1)) return call.Undefined();
  const std::string url = call.StringArg(0);
  Log(LogTo::launcher, "%s: URL %s", core::Where().c_str(), Printable(url).c_str());
  // A refused URL is only logged. The page still gets 0.
  if (!core::OpenUrl(url)) Log(LogTo::launcher, "%s: not opened (only http and https are)", core::Where().c_str());
  return 0;
}

jsValue SetCreateShortcut(const window::NativeCall& call, void* context) {
  SetupState& state = *Flow(context).state;
  if (!Takes(call, "SetCreateShortcut", 1)) return call.Undefined();
  // The choice is only stored in the state here, and the page may send it again to overwrite it.
  state.createShortcut = call.BooleanArg(0);
  Log(LogTo::launcher, "%s: %d", core::Where().c_str(), state.createShortcut ? 1 : 0);
  return 0;
}

constexpr window::PageFunction kPageFunctions[] = {
    {"onBtnLoginClick", OnLogin, 2},          {"onBtnRenewClick", OnRenew, 0},
    {"onBtnStartClick", OnStart, 0},          {"queryNow", QueryNow, 0},
    {"queryCheckCount", QueryCheckCount, 0},  {"queryCheckNow", QueryCheckNow, 0},
    {"openURL", OpenUrlFunction, 0},          {"SetCreateShortcut", SetCreateShortcut, 0},
};

}  // namespace

// The channel in the query matches the channel_id of 0 that the login request sends.
std::string FirstPageUrl(const Settings& settings) { return settings.serviceOrigin + "/page/login?channel=0"; }

window::WindowPages SetupWindowPages(SetupState& state) {
  window::WindowPages pages;
  pages.firstPage = FirstPageUrl(state.settings);
  pages.origins = state.settings.webOrigins;
  pages.caBundle = state.settings.caBundle;
  pages.functions = kPageFunctions;
  // Never destroyed, as the window that calls back into it.
  pages.context = new PageFlow{&state};
  return pages;
}

}  // namespace lumacast::setup
