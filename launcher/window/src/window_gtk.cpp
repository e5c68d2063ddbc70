/*
 * The GTK 4 side of the window host: a capture-phase click gesture turns primary presses inside
 * the drag area into a window move, a close request ends the process, and a flag polled by the
 * loop stops it.
 */
#include <gtk/gtk.h>

#include "lumacast/core/process.h"
#include "lumacast/window/window_system.h"

namespace lumacast::window {

namespace {

// Set by PostQuit and checked by RunMessageLoop before each iteration.
bool quitRequested = false;

void Pressed(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
  const auto* area = static_cast<const DragArea*>(data);
  // The area is read at each press, so a SetMoveRect from the page applies from the next press;
  // coordinates are truncated to int.
  if (!area->Contains(static_cast<int>(x), static_cast<int>(y))) return;
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  GdkSurface* surface = gtk_native_get_surface(gtk_widget_get_native(widget));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
  GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
  GdkEvent* event = gtk_gesture_get_last_event(GTK_GESTURE(gesture), sequence);
  if (event == nullptr) return;
  // The press is the caption's: the page does not see it.
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), gdk_event_get_device(event), GDK_BUTTON_PRIMARY, x, y,
                          gdk_event_get_time(event));
}

gboolean CloseRequested(GtkWindow*, gpointer) { core::EndProcess(0); }

}  // namespace

void InstallWindowRules(void* window, const DragArea* area) {
  GtkWidget* widget = GTK_WIDGET(window);
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  // Capture phase: the gesture sees the press before the engine's widgets inside the window, so it
  // can claim it.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
  g_signal_connect(click, "pressed", G_CALLBACK(Pressed), const_cast<DragArea*>(area));
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));
  g_signal_connect(widget, "close-request", G_CALLBACK(CloseRequested), nullptr);
}

void RunMessageLoop() {
  while (!quitRequested) g_main_context_iteration(nullptr, TRUE);
}

void PostQuit() {
  quitRequested = true;
  // Wakes a blocked g_main_context_iteration so the loop rechecks the flag even when no event is
  // pending.
  g_main_context_wakeup(nullptr);
}

}  // namespace lumacast::window
