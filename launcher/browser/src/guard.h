// Nothing thrown crosses into GLib's frames or back out to the launcher:
// every export, every handler GLib, GTK, WebKit or JavaScriptCore calls (in
// both halves of the library), and every call of a launcher callback, runs
// inside Guard, which reports what was thrown (one line on standard error)
// and gives the defined fallback.
#pragma once

namespace lumacast::browser {

// Reports the exception being handled; called from inside a catch.
void ReportThrown(const char* where) noexcept;

template <typename Result, typename Call>
Result Guard(const char* where, Result fallback, Call&& call) noexcept {
  try {
    return call();
  } catch (...) {
    ReportThrown(where);
    return fallback;
  }
}

template <typename Call>
void Guard(const char* where, Call&& call) noexcept {
  try {
    call();
  } catch (...) {
    ReportThrown(where);
  }
}

}  // namespace lumacast::browser
