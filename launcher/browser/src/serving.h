// The launcher's end of the channel to a view's web process: the native
// functions bound into every page, served when a page calls them, and the
// launcher's calls of page globals.
#pragma once

#include "view.h"

namespace lumacast::browser {

// Binds (or binds anew) the native function `name` into every page.
void BindFunction(const char* name, jsNativeFunction fn, void* param, unsigned argCount);

// Answers the view's web process when it asks for its channel.
void ServeView(wkeWebViewRecord* view);
void DropChannel(wkeWebViewRecord* view);

// Calls the page global that `function` refers to with `args`; undefined
// when the page has no channel, or does not answer in time.
jsValue CallPageGlobal(jsExecStateRecord* es, jsValue function, const jsValue* args, int argCount);

}  // namespace lumacast::browser
