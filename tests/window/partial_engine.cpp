// An engine library that lacks most operations: the launcher must name each
// missing one and open no window.
#include <lumacast/wke.h>

extern "C" {

__attribute__((visibility("default"))) void wkeInitializeEx(const wkeSettings*) {}
__attribute__((visibility("default"))) wkeWebView wkeCreateWebWindow(wkeWindowType, wkeWindowHandle, int, int, int,
                                                                     int) {
  return nullptr;
}
__attribute__((visibility("default"))) void wkeLoadURL(wkeWebView, const char*) {}

}  // extern "C"
