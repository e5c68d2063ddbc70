/*
 * Centres a view's window on its current monitor by moving the X11 window directly, since GTK 4
 * has no placement call; on other backends the window is left where it is. CentreWindow acts at
 * once on a mapped window. Otherwise it sets view->centre, so the map handler connected by
 * CentreWhenMapped centres the window once and then clears the flag.
 */
#include "centre.h"

#include <gdk/x11/gdkx.h>

#include <X11/Xlib.h>

#include "guard.h"

namespace lumacast::browser {
namespace {

void Centre(wkeWebViewRecord* view) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(view->window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int width = gtk_widget_get_width(GTK_WIDGET(view->window));
  int height = gtk_widget_get_height(GTK_WIDGET(view->window));
  // A width of 0 means no size has been allocated yet, so the default size set at creation stands
  // in for both dimensions.
  if (width == 0) gtk_window_get_default_size(view->window, &width, &height);
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface),
              area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void Mapped(GtkWidget*, gpointer data) {
  Guard("the window's map handler", [&] {
    auto* view = static_cast<wkeWebViewRecord*>(data);
    if (!view->centre) return;
    view->centre = false;
    Centre(view);
  });
}

}  // namespace

void CentreWindow(wkeWebViewRecord* view) {
  if (gtk_widget_get_mapped(GTK_WIDGET(view->window))) Centre(view);
  else view->centre = true;
}

void CentreWhenMapped(wkeWebViewRecord* view) { g_signal_connect(view->window, "map", G_CALLBACK(Mapped), view); }

}  // namespace lumacast::browser
