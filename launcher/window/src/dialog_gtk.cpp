// Message boxes as modal GTK 4 dialogs: the caption as title, the text, one
// OK button. GTK is the window's, so a box may come before any window (GTK
// is then started here) or inside the window's main loop (the box runs a
// loop of its own until it is dismissed, as the Windows box does).
#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "lumacast/dialogs/dialogs.h"
#include "lumacast/window/window_system.h"

namespace lumacast::window {

namespace {

// The thread that runs the window; GTK is used on no other.
std::thread::id windowThread;

// The window a box belongs to (a window manager keeps the box above it).
GtkWindow* VisibleWindow() {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
    g_object_unref(window);  // the toplevel list holds it
    if (gtk_widget_get_visible(GTK_WIDGET(window))) return window;
  }
  return nullptr;
}

// GTK takes UTF-8 only; a box may quote bytes from outside.
std::string Utf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string result = valid;
  g_free(valid);
  return result;
}

gboolean Dismissed(GtkWindow*, gpointer dismissed) {
  *static_cast<bool*>(dismissed) = true;
  return FALSE;  // the dialog closes
}

gboolean CloseWindow(GtkWidget* window, GVariant*, gpointer) {
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

// Shows the box and returns once it is dismissed (OK, Escape or the title
// bar's close button); at once when no display can be opened.
void RunDialog(const std::string& text, const std::string& caption) {
  if (!gtk_init_check()) return;
  GtkWindow* owner = VisibleWindow();
  GtkWindow* dialog = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(dialog, Utf8(caption).c_str());
  // A header bar of GTK's own: the caption shows even where no window
  // manager draws a title.
  gtk_window_set_titlebar(dialog, gtk_header_bar_new());
  gtk_window_set_modal(dialog, TRUE);
  gtk_window_set_resizable(dialog, FALSE);
  if (owner != nullptr) gtk_window_set_transient_for(dialog, owner);

  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, kDialogMargin);
  gtk_widget_set_margin_start(content, kDialogMargin);
  gtk_widget_set_margin_end(content, kDialogMargin);
  gtk_widget_set_margin_top(content, kDialogMargin);
  gtk_widget_set_margin_bottom(content, kDialogMargin);
  // Plain text, never markup: it may quote a server or a file name.
  GtkWidget* label = gtk_label_new(Utf8(text).c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_width_chars(GTK_LABEL(label), 30);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_append(GTK_BOX(content), label);
  // GTK's own word for OK, in the user's language.
  GtkWidget* ok = gtk_button_new_with_mnemonic(g_dgettext("gtk40", "_OK"));
  gtk_widget_set_size_request(ok, kDialogButtonWidth, kDialogButtonHeight);
  gtk_widget_set_halign(ok, GTK_ALIGN_END);
  gtk_box_append(GTK_BOX(content), ok);
  gtk_window_set_child(dialog, content);
  gtk_window_set_default_widget(dialog, ok);

  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                       gtk_callback_action_new(CloseWindow, nullptr, nullptr)));
  gtk_widget_add_controller(GTK_WIDGET(dialog), keys);
  g_signal_connect_swapped(ok, "clicked", G_CALLBACK(gtk_window_close), dialog);
  bool dismissed = false;
  g_signal_connect(dialog, "close-request", G_CALLBACK(Dismissed), &dismissed);

  gtk_window_present(dialog);
  gtk_widget_grab_focus(ok);
  while (!dismissed) g_main_context_iteration(nullptr, TRUE);
}

// A box of another thread, carried to the window's thread.
struct Request {
  std::string text;
  std::string caption;
  std::mutex mutex;
  std::condition_variable done;
  bool shown = false;
};

gboolean RunRequest(gpointer data) {
  auto* request = static_cast<Request*>(data);
  RunDialog(request->text, request->caption);
  std::lock_guard lock(request->mutex);
  request->shown = true;
  request->done.notify_one();
  return G_SOURCE_REMOVE;
}

void ShowDialog(std::string_view text, std::string_view caption) {
  if (std::this_thread::get_id() == windowThread) {
    RunDialog(std::string(text), std::string(caption));
    return;
  }
  // Before GTK has started, no window is up: the standard-error line is all.
  // Once it has, the window's thread is in its main loop, which runs the
  // box while this thread waits for it to be dismissed.
  if (!gtk_is_initialized()) return;
  Request request;
  request.text = text;
  request.caption = caption;
  // An idle source, never g_main_context_invoke: that would run the box on
  // this thread whenever the main loop is between two iterations.
  g_idle_add_full(G_PRIORITY_DEFAULT, RunRequest, &request, nullptr);
  std::unique_lock lock(request.mutex);
  request.done.wait(lock, [&] { return request.shown; });
}

}  // namespace

void UseDisplayDialogs() {
  windowThread = std::this_thread::get_id();
  dialogs::SetMessageBoxDialog(&ShowDialog);
}

}  // namespace lumacast::window
