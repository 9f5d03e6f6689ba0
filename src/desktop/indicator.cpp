#include "desktop/indicator.hpp"

#include <cmath>

#include <gtk/gtk.h>

#include "app_context/application_context.hpp"
#include "platform/shell.hpp"

namespace corvella::desktop {

namespace {

GtkWindow* indicator_of(platform::Shell& shell) {
  return static_cast<GtkWindow*>(shell.native_window(kIndicatorLabel));
}

// Whether the window's screen blends transparent windows with what lies below.
bool blended(GtkWindow* window) {
  return gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window))) != FALSE;
}

// What the indicator was told, kept with its window: whether dictation is on, and whether the page has
// something to show.
struct Told {
  bool on = true;
  bool something_to_show = false;
};
constexpr const char* kToldKey = "corvella-indicator-told";

Told& told(GtkWindow* window) {
  auto* found = static_cast<Told*>(g_object_get_data(G_OBJECT(window), kToldKey));
  if (found != nullptr) return *found;
  auto* made = new Told;
  g_object_set_data_full(
      G_OBJECT(window), kToldKey, made, +[](gpointer data) { delete static_cast<Told*>(data); });
  return *made;
}

// Shown while dictation is on and the window is blended (its idle page is transparent) or has something
// to show; an opaque indicator would otherwise be a box in the way. Shown, never presented: the
// application in front keeps the keyboard.
void apply(GtkWindow* window) {
  const Told& now = told(window);
  if (now.on && (blended(window) || now.something_to_show))
    gtk_widget_show_all(GTK_WIDGET(window));
  else
    gtk_widget_hide(GTK_WIDGET(window));
}

} // namespace

platform::WindowPosition indicator_position(const MonitorArea& monitor) {
  return platform::WindowPosition{monitor.x + (monitor.width - kIndicatorWidth) / 2,
                                  monitor.y + monitor.height - kIndicatorBottomOffset};
}

std::optional<MonitorArea> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X11 without a primary output set names none; the first monitor is the one the desktop starts on.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  // GDK measures monitors in logical points already: physical pixels over the monitor's scale factor.
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  return MonitorArea{geometry.x, geometry.y, geometry.width, geometry.height};
}

Result<void, WindowError> create_indicator(platform::Shell& shell) {
  if (shell.has_window(kIndicatorLabel)) return {};
  platform::WindowSpec spec = app_context::indicator_window();
  if (const auto monitor = primary_monitor()) spec.position = indicator_position(*monitor);
  auto created = shell.create_window(spec);
  if (!created) return fail(WindowError{created.error().message});
  if (GtkWindow* window = indicator_of(shell)) {
    // On every workspace, like a system overlay.
    gtk_window_stick(window);
    // Idle until a dictation starts: nothing to show yet.
    told(window) = Told{};
    apply(window);
    // A compositing manager that starts or stops while the program runs: the shell draws the window
    // blended or opaque first (its handler runs before this one), then the rule above holds again.
    g_signal_connect_object(gtk_widget_get_screen(GTK_WIDGET(window)), "composited-changed",
                            G_CALLBACK(+[](GdkScreen*, gpointer data) { apply(GTK_WINDOW(data)); }), window,
                            G_CONNECT_AFTER);
  }
  return {};
}

Result<void, WindowError> place_indicator(platform::Shell& shell) {
  GtkWindow* window = indicator_of(shell);
  if (window == nullptr) return {};
  const auto monitor = primary_monitor();
  if (!monitor) return {};
  const platform::WindowPosition position = indicator_position(*monitor);
  gtk_window_move(window, position.x, position.y);
  return {};
}

Result<void, WindowError> show_indicator(platform::Shell& shell) {
  GtkWindow* window = indicator_of(shell);
  if (window == nullptr) return {};
  told(window).on = true;
  apply(window);
  return {};
}

Result<void, WindowError> follow_indicator(platform::Shell& shell, bool something_to_show) {
  GtkWindow* window = indicator_of(shell);
  if (window == nullptr) return {};
  told(window).something_to_show = something_to_show;
  apply(window);
  return {};
}

Result<void, WindowError> hide_indicator(platform::Shell& shell) {
  GtkWindow* window = indicator_of(shell);
  if (window == nullptr) return {};
  told(window).on = false;
  apply(window);
  return {};
}

std::optional<WindowPlace> window_place(platform::Shell& shell, std::string_view label) {
  auto* widget = static_cast<GtkWidget*>(shell.native_window(label));
  if (widget == nullptr) return std::nullopt;
  GdkWindow* native = gtk_widget_get_window(widget);
  if (native == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(native, &x, &y);
  const int scale = gtk_widget_get_scale_factor(widget);
  return WindowPlace{x * scale, y * scale, static_cast<double>(scale)};
}

void set_indicator_input_area(platform::Shell& shell, const std::optional<ScreenArea>& area) {
  auto* widget = static_cast<GtkWidget*>(shell.native_window(kIndicatorLabel));
  if (widget == nullptr) return;
  GdkWindow* native = gtk_widget_get_window(widget);
  if (native == nullptr) return;
  cairo_region_t* region = cairo_region_create();
  if (area) {
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(native, &origin_x, &origin_y);
    // Whole points that cover the area, relative to the window.
    const double left = std::floor(area->x - origin_x);
    const double top = std::floor(area->y - origin_y);
    const double right = std::ceil(area->x + area->width - origin_x);
    const double bottom = std::ceil(area->y + area->height - origin_y);
    const cairo_rectangle_int_t box{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                                    static_cast<int>(bottom - top)};
    cairo_region_union_rectangle(region, &box);
  }
  gdk_window_input_shape_combine_region(native, region, 0, 0);
  cairo_region_destroy(region);
}

} // namespace corvella::desktop
