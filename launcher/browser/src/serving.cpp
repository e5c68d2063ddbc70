#include "serving.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "arena.h"
#include "guard.h"
#include "origins.h"

namespace lumacast::browser {
namespace {

// How long the launcher waits for a page global ("goPage") to return: a
// page that hangs or is gone must not stop the launcher.
constexpr int kPageCallMs = 10000;

struct Binding {
  std::string name;
  jsNativeFunction fn;
  void* param;
  unsigned argCount;
};
std::vector<Binding> bindings;

// The first value is the calling document's URI, the rest the function's
// arguments.
GVariant* ServePage(wkeWebViewRecord* view, const std::string& name, GVariant* args) {
  for (const Binding& binding : bindings) {
    if (binding.name != name) continue;
    GVariant* caller = Unboxed(args, 0);
    const bool allowed = CallerAllowed(name, caller, view->committedUri);
    if (caller != nullptr) g_variant_unref(caller);
    if (!allowed) return nullptr;
    jsExecStateRecord state;
    state.view = view;
    for (size_t i = 1; i < g_variant_n_children(args); ++i) state.args.push_back(Keep(Unboxed(args, i)));
    jsValue result = 0;
    {
      ArenaHold hold;
      result = Guard(name.c_str(), jsValue{0}, [&] { return binding.fn(&state, binding.param); });
    }
    GVariant* value = Lookup(result);
    return value != nullptr ? g_variant_ref(value) : nullptr;
  }
  return nullptr;
}

CallServer Server(wkeWebViewRecord* view) {
  return [view](const std::string& name, GVariant* args) { return ServePage(view, name, args); };
}

gboolean ChannelReady(gint, GIOCondition, gpointer data) {
  auto* view = static_cast<wkeWebViewRecord*>(data);
  // A channel that could not be served (a frame left half read) is closed
  // as one the page closed.
  const bool open = Guard("the page's channel", false, [&] {
    bool served = false;
    {
      ArenaHold hold;
      // A call served here may have found the page gone and closed the channel.
      served = view->channel->ServeOne(Server(view)) && view->channel->Open();
    }
    ReleaseArena();
    return served;
  });
  if (open) return G_SOURCE_CONTINUE;
  view->channelWatch = 0;
  view->channel.reset();
  return G_SOURCE_REMOVE;
}

GVariant* BindingList() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(su)"));
  for (const Binding& binding : bindings) {
    g_variant_builder_add(&builder, "(su)", binding.name.c_str(), binding.argCount);
  }
  return g_variant_builder_end(&builder);
}

// A page (a new web process, or the first) asks for its channel: one end of
// a new socket pair goes back with the names to bind.
gboolean UserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  return Guard("the user-message-received handler", gboolean{FALSE}, [&]() -> gboolean {
    auto* view = static_cast<wkeWebViewRecord*>(data);
    if (std::strcmp(webkit_user_message_get_name(message), kHelloMessage) != 0) return FALSE;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return FALSE;
    DropChannel(view);
    view->channel.reset(new (std::nothrow) Channel(fds[0]));
    if (!view->channel) {
      close(fds[0]);
      close(fds[1]);
      return FALSE;
    }
    view->channelWatch =
        g_unix_fd_add(fds[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), ChannelReady, view);
    GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes fds[1]
    webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(kHelloMessage, BindingList(), list));
    g_object_unref(list);
    return TRUE;
  });
}

}  // namespace

void BindFunction(const char* name, jsNativeFunction fn, void* param, unsigned argCount) {
  for (Binding& binding : bindings) {
    if (binding.name == name) {
      binding = {name, fn, param, argCount};
      return;
    }
  }
  bindings.push_back({name, fn, param, argCount});
}

void ServeView(wkeWebViewRecord* view) {
  g_signal_connect(view->web, "user-message-received", G_CALLBACK(UserMessage), view);
}

void DropChannel(wkeWebViewRecord* view) {
  if (view->channelWatch != 0) g_source_remove(view->channelWatch);
  view->channelWatch = 0;
  view->channel.reset();
}

jsValue CallPageGlobal(jsExecStateRecord* es, jsValue function, const jsValue* args, int argCount) {
  GVariant* reference = Lookup(function);
  if (es == nullptr || es->view == nullptr || !es->view->channel || !IsGlobalReference(reference)) {
    return Keep(nullptr);
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  GVariant* name = g_variant_get_child_value(reference, 0);
  g_variant_builder_add_value(&builder, g_variant_new_variant(name));
  g_variant_unref(name);
  for (int i = 0; args != nullptr && i < argCount; ++i) {
    GVariant* value = Lookup(args[i]);
    g_variant_builder_add_value(&builder, g_variant_new_variant(value != nullptr ? value : UndefinedValue()));
  }
  wkeWebViewRecord* view = es->view;
  GVariant* result = nullptr;
  {
    ArenaHold hold;
    result = view->channel->Call(kCallGlobal, g_variant_builder_end(&builder), kPageCallMs, Server(view));
  }
  // Inside a call the page made, the channel is still in use up the stack;
  // the serve that started it removes it.
  if (!view->channel->Open() && view->channel->Depth() == 0) DropChannel(view);
  return Keep(result);
}

}  // namespace lumacast::browser
