// The browser library's web-process half: binds the launcher's native
// functions into the main frame of the page as synchronous global functions
// and runs the launcher's calls of page globals.
//
// The launcher's answer comes over the channel of bridge.h; while this
// process waits for it, the launcher's own calls into the page (a native
// function calling "goPage" before it returns) are served on this thread,
// inside the waiting call, as a script function calling script would.
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>
#include <webkit/webkit-web-process-extension.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bridge.h"
#include "guard.h"
#include "lumacast/logging.h"

namespace lumacast::browser::webprocess {
namespace {

// A native function may run the login or the start of a pass: minutes at
// worst, never for ever. A launcher that is gone ends the wait at once.
constexpr int kNativeCallMs = 300000;
// The channel arrives within a round trip, before the page's first script
// runs.
constexpr int kHelloWaitMs = 5000;

struct Name {
  std::string name;
  guint32 argCount;
};

struct Page {
  WebKitWebPage* page = nullptr;
  WebKitFrame* mainFrame = nullptr;  // owned; the frame whose window was made last
  std::unique_ptr<Channel> channel;
  guint watch = 0;
  bool helloDone = false;
  std::vector<Name> names;
};
Page state;

JSCContext* MainContext() {
  if (state.mainFrame == nullptr) return nullptr;
  return webkit_frame_get_js_context_for_script_world(state.mainFrame, webkit_script_world_get_default());
}

GVariant* ToVariant(JSCValue* value) {
  if (value == nullptr || jsc_value_is_undefined(value)) return UndefinedValue();
  if (jsc_value_is_null(value)) return NullValue();
  if (jsc_value_is_boolean(value)) return g_variant_new_boolean(jsc_value_to_boolean(value));
  if (jsc_value_is_number(value)) return g_variant_new_double(jsc_value_to_double(value));
  gchar* text = jsc_value_to_string(value);
  GVariant* result = g_variant_new_string(text != nullptr ? text : "");
  g_free(text);
  return result;
}

JSCValue* ToScript(JSCContext* context, GVariant* value) {
  if (value == nullptr || IsUndefined(value)) return jsc_value_new_undefined(context);
  if (IsNull(value)) return jsc_value_new_null(context);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    return jsc_value_new_boolean(context, g_variant_get_boolean(value));
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
    return jsc_value_new_number(context, g_variant_get_double(value));
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    return jsc_value_new_string(context, g_variant_get_string(value, nullptr));
  }
  return jsc_value_new_undefined(context);
}


// The launcher's page call: the global's name, then its arguments.
GVariant* CallGlobal(GVariant* args) {
  JSCContext* context = MainContext();
  const size_t count = g_variant_n_children(args);
  if (context == nullptr || count == 0) return nullptr;
  GVariant* nameValue = Unboxed(args, 0);
  const std::string name = ValueText(nameValue);
  g_variant_unref(nameValue);
  JSCValue* function = jsc_context_get_value(context, name.c_str());
  GVariant* result = nullptr;
  if (function != nullptr && jsc_value_is_function(function)) {
    std::vector<JSCValue*> values;
    for (size_t i = 1; i < count; ++i) {
      GVariant* value = Unboxed(args, i);
      values.push_back(ToScript(context, value));
      g_variant_unref(value);
    }
    JSCValue* returned = jsc_value_function_callv(function, static_cast<guint>(values.size()), values.data());
    for (JSCValue* value : values) g_object_unref(value);
    if (JSCException* exception = jsc_context_get_exception(context)) {
      // The page's own text: no control characters reach the terminal.
      gchar* message = g_strescape(jsc_exception_get_message(exception), nullptr);
      Log(LogTo::engine, "%s threw: %s", name.c_str(), message);
      g_free(message);
      jsc_context_clear_exception(context);
    } else {
      result = ToVariant(returned);
    }
    if (returned != nullptr) g_object_unref(returned);
  }
  if (function != nullptr) g_object_unref(function);
  g_object_unref(context);
  return result;
}

GVariant* Serve(const std::string& name, GVariant* args) {
  return name == kCallGlobal ? CallGlobal(args) : nullptr;
}

gboolean ChannelReady(gint, GIOCondition, gpointer) {
  // A channel that could not be served (a frame left half read) is closed
  // as one the launcher closed.
  if (Guard("the launcher's channel", false, [] { return state.channel && state.channel->ServeOne(&Serve); })) {
    return G_SOURCE_CONTINUE;
  }
  state.watch = 0;
  state.channel.reset();
  return G_SOURCE_REMOVE;
}

bool AwaitHello() {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(kHelloWaitMs) * 1000;
  while (!state.helloDone && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
  return state.helloDone;
}

// The document a native call comes from, for the launcher to check its
// origin: the main frame's current one. A function kept from a document the
// frame has since left names none.
std::string CallerUri(JSCContext* calling) {
  JSCContext* current = MainContext();
  const char* uri = current != nullptr && current == calling ? webkit_frame_get_uri(state.mainFrame) : nullptr;
  if (current != nullptr) g_object_unref(current);
  return uri != nullptr ? uri : "";
}

JSCValue* NativeCallUnguarded(JSCContext* context, GPtrArray* args, const Name* entry) {
  if (!AwaitHello() || !state.channel) return jsc_value_new_undefined(context);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  g_variant_builder_add_value(&builder, g_variant_new_variant(g_variant_new_string(CallerUri(context).c_str())));
  for (guint i = 0; i < args->len; ++i) {
    g_variant_builder_add_value(&builder, g_variant_new_variant(ToVariant(static_cast<JSCValue*>(args->pdata[i]))));
  }
  GVariant* result = state.channel->Call(entry->name, g_variant_builder_end(&builder), kNativeCallMs, &Serve);
  JSCValue* value = ToScript(context, result);
  if (result != nullptr) g_variant_unref(result);
  return value;
}

JSCValue* NativeCall(GPtrArray* args, gpointer data) {
  JSCContext* context = jsc_context_get_current();
  const auto* entry = static_cast<const Name*>(data);
  JSCValue* value = Guard(entry->name.c_str(), static_cast<JSCValue*>(nullptr),
                          [&] { return NativeCallUnguarded(context, args, entry); });
  return value != nullptr ? value : jsc_value_new_undefined(context);
}

// A global function of `argCount` declared parameters (the script sees them
// as its length) that calls the launcher.
void InstallOne(JSCContext* context, const Name& entry) {
  JSCValue* function = jsc_value_new_function_variadic(context, entry.name.c_str(), G_CALLBACK(NativeCall),
                                                       new Name(entry), [](gpointer data) { delete static_cast<Name*>(data); },
                                                       JSC_TYPE_VALUE);
  JSCValue* setLength = jsc_context_evaluate(
      context, "(function (f, n) { Object.defineProperty(f, 'length', { value: n }); })", -1);
  JSCValue* length = jsc_value_new_number(context, entry.argCount);
  JSCValue* done = jsc_value_function_call(setLength, JSC_TYPE_VALUE, function, JSC_TYPE_VALUE, length, G_TYPE_NONE);
  if (done != nullptr) g_object_unref(done);
  g_object_unref(length);
  g_object_unref(setLength);
  jsc_context_set_value(context, entry.name.c_str(), function);
  g_object_unref(function);
}

void Install(JSCContext* context) {
  for (const Name& entry : state.names) InstallOne(context, entry);
}

void HelloAnswered(GObject* source, GAsyncResult* result, gpointer);

// Asks the launcher for a channel and the names to bind. The launcher keeps
// one channel, to the process that asked last: WebKit gives each site a web
// process of its own and may bring an earlier one back for a page it keeps.
void SayHello(WebKitWebPage* page) {
  state.helloDone = false;
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kHelloMessage, nullptr), nullptr,
                                       HelloAnswered, nullptr);
}

void WindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  Guard("the window-object-cleared handler", [&] {
    // Only the launcher's own page gets the native functions, never a frame
    // inside it.
    if (page != state.page || !webkit_frame_is_main_frame(frame)) return;
    if (state.mainFrame != frame) {
      if (state.mainFrame != nullptr) g_object_unref(state.mainFrame);
      state.mainFrame = WEBKIT_FRAME(g_object_ref(frame));
    }
    // Each document asks afresh: by now its load has committed, so the view
    // hears the page (it does not while a new process's page is provisional),
    // and this process may have lost the channel to another one meanwhile.
    // The answer binds the functions (later, if it is late); the document's
    // scripts wait for it.
    SayHello(page);
    AwaitHello();
  });
}

// The launcher's answer: the channel's socket and the names to bind.
void TakeHello(WebKitUserMessage* reply) {
  GUnixFDList* list = webkit_user_message_get_fd_list(reply);
  GVariant* names = webkit_user_message_get_parameters(reply);
  const int fd = list != nullptr && g_unix_fd_list_get_length(list) == 1 ? g_unix_fd_list_get(list, 0, nullptr) : -1;
  if (fd < 0) return;
  if (names == nullptr || !g_variant_is_of_type(names, G_VARIANT_TYPE("a(su)"))) {
    close(fd);
    return;
  }
  std::unique_ptr<Channel> channel(new (std::nothrow) Channel(fd));
  if (!channel) {
    close(fd);
    return;
  }
  if (state.watch != 0) g_source_remove(state.watch);
  state.channel = std::move(channel);
  state.watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), ChannelReady, nullptr);
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  const char* name = nullptr;
  guint32 argCount = 0;
  state.names.clear();
  while (g_variant_iter_next(&iter, "(&su)", &name, &argCount)) state.names.push_back({name, argCount});
}

void HelloAnswered(GObject* source, GAsyncResult* result, gpointer) {
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  if (reply == nullptr) return;
  // Answered even when taking it failed: the page's scripts wait for it.
  Guard("the launcher's hello", [&] { TakeHello(reply); });
  state.helloDone = true;
  g_object_unref(reply);
  if (JSCContext* context = MainContext()) {
    Guard("the binding of the native functions", [&] { Install(context); });
    g_object_unref(context);
  }
}

void PageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  // One launcher window, one page at a time: when the window comes back to
  // this process (going back in history to a site it left), WebKit makes a
  // new page here, and that one is the window's now.
  Guard("the page-created handler", [&] { state.page = page; });
}

}  // namespace
}  // namespace lumacast::browser::webprocess

extern "C" __attribute__((visibility("default"))) void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* extension) {
  namespace webprocess = lumacast::browser::webprocess;
  lumacast::browser::Guard("the extension's start", [&] {
    g_signal_connect(extension, "page-created", G_CALLBACK(webprocess::PageCreated), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(webprocess::WindowObjectCleared), nullptr);
  });
}
