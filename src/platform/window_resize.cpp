/*
 * Moves a window from its current frame to a target frame in timed steps on the GTK main loop. The
 * target is computed once, from the requested size, the monitor's work area and the minimum size;
 * each timer tick then interpolates between the two frames by elapsed time. The state of a running
 * resize hangs on the window as object data, and its destroy function also removes the timer, so
 * the two end together.
 */
#include "platform/window_resize.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <spdlog/spdlog.h>

namespace corvella::platform {

WindowFrame resized_frame(const WindowFrame& old, double width, double height, bool center) {
  if (center) {
    // Half the size difference goes to each side: x 100 and width 800 resized to 600 gives x 200,
    // and the centre stays at 500.
    return {old.x + (old.width - width) * 0.5, old.y + (old.height - height) * 0.5, width, height};
  }
  // Screen coordinates grow downwards: the top-left corner is the origin itself.
  return {old.x, old.y, width, height};
}

bool is_window_size(double width, double height) {
  return std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
}

WindowFrame fitted_frame(const WindowFrame& wanted, const WindowFrame& work_area, double min_width, double min_height) {
  // One axis: the length between the minimum and the area's, the start moved into the area.
  const auto fit = [](double start, double length, double area_start, double area_length, double minimum) {
    // The minimum is applied last so that it wins: 2000 wanted in an area of 1000 with a minimum
    // of 1200 gives 1200.
    length = std::max(minimum, std::min(length, area_length));
    // A length that fills or exceeds the area starts at the area's edge; this also keeps the
    // clamp's upper bound from falling below its lower one, which is undefined. Otherwise a start
    // of 900 with length 300 in an area from 0 to 1000 moves to 700.
    start = length >= area_length ? area_start : std::clamp(start, area_start, area_start + area_length - length);
    return std::pair{start, length};
  };
  const auto [x, width] = fit(wanted.x, wanted.width, work_area.x, work_area.width, min_width);
  const auto [y, height] = fit(wanted.y, wanted.height, work_area.y, work_area.height, min_height);
  return {x, y, width, height};
}

namespace {

constexpr const char* kAnimationKey = "corvella-resize-animation";
constexpr guint kStepMs = 16;

// One running resize, owned by its window (object data), so it ends with the window or when a newer
// resize replaces it.
struct Animation {
  // Holds no reference: the window owns this object, not the other way round.
  GtkWindow* window = nullptr;
  WindowFrame from;
  WindowFrame to;
  // Width and height of the decorations around the window's content.
  int decoration_width = 0;
  int decoration_height = 0;
  gint64 started_us = 0;
  // 0 means there is no timer for free_animation to remove.
  guint source = 0;
};

// GLib calls this when the window's data is replaced, cleared or destroyed with the window.
void free_animation(gpointer data) {
  auto* animation = static_cast<Animation*>(data);
  if (animation->source != 0) g_source_remove(animation->source);
  delete animation;
}

void apply(const Animation& a, const WindowFrame& frame) {
  // GTK sizes the content without the decorations, so they are taken off the outer frame. The
  // result is kept at 1 or more, as gtk_window_resize requires.
  const int width = std::max(1, static_cast<int>(std::lround(frame.width)) - a.decoration_width);
  const int height = std::max(1, static_cast<int>(std::lround(frame.height)) - a.decoration_height);
  // With the default (north-west) gravity a move places the frame's top-left corner.
  gtk_window_move(a.window, static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)));
  gtk_window_resize(a.window, width, height);
}

gboolean step(gpointer data) {
  auto* a = static_cast<Animation*>(data);
  // Progress follows the monotonic clock and not a tick count, so late ticks make the steps larger
  // without making the resize longer.
  const double elapsed = static_cast<double>(g_get_monotonic_time() - a->started_us) / 1000.0;
  const double t = std::min(1.0, elapsed / static_cast<double>(kResizeDuration.count()));
  if (t >= 1.0) {
    apply(*a, a->to);
    // Must be cleared before the data is, or free_animation would remove the source that is still
    // running this call. After the next line `a` is gone and must not be touched.
    a->source = 0;                                                  // the source ends with this call
    g_object_set_data(G_OBJECT(a->window), kAnimationKey, nullptr); // frees `a`
    return G_SOURCE_REMOVE;
  }
  // Cubic ease-out: halfway through the time, 1 - 0.5^3 = 0.875 of the way is done, so a width
  // going from 800 to 600 is already at 625.
  const double eased = 1.0 - std::pow(1.0 - t, 3.0);
  const auto mix = [eased](double from, double to) { return from + (to - from) * eased; };
  apply(*a, {mix(a->from.x, a->to.x), mix(a->from.y, a->to.y), mix(a->from.width, a->to.width),
             mix(a->from.height, a->to.height)});
  return G_SOURCE_CONTINUE;
}

} // namespace

std::string_view describe(ResizeRefusal refusal) {
  switch (refusal) {
    case ResizeRefusal::NoSuchWindow:
      return "there is no such window";
    case ResizeRefusal::NotOnScreen:
      return "the window is not on the screen";
    case ResizeRefusal::InvalidSize:
      return "the size is not a finite number above 0";
  }
  return "the window cannot be resized";
}

Result<void, ResizeRefusal> animate_window_resize(void* gtk_window, double width, double height, bool center,
                                                  std::optional<WindowSize> min_content) {
  if (!is_window_size(width, height)) return fail(ResizeRefusal::InvalidSize);
  if (gtk_window == nullptr) return fail(ResizeRefusal::NoSuchWindow);
  GtkWindow* window = GTK_WINDOW(gtk_window);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // A GtkWindow has no GdkWindow until it is realized, and the frame and monitor are read from
  // that.
  if (surface == nullptr) return fail(ResizeRefusal::NotOnScreen);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(surface, &frame);
  int content_width = 0;
  int content_height = 0;
  gtk_window_get_size(window, &content_width, &content_height);

  auto* a = new Animation;
  a->window = window;
  a->from = {static_cast<double>(frame.x), static_cast<double>(frame.y), static_cast<double>(frame.width),
             static_cast<double>(frame.height)};
  // An outer frame of 810x640 around content of 800x600 gives 10 and 40.
  a->decoration_width = std::max(0, frame.width - content_width);
  a->decoration_height = std::max(0, frame.height - content_height);
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface), &area);
  const WindowSize minimum = min_content.value_or(WindowSize{1, 1});
  // The fit works on outer frames, so the decorations are added to the content minimum: 400 with
  // 10 of decoration becomes 410.
  a->to = fitted_frame(resized_frame(a->from, width, height, center),
                       {static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                        static_cast<double>(area.height)},
                       static_cast<double>(std::max(1, minimum.width) + a->decoration_width),
                       static_cast<double>(std::max(1, minimum.height) + a->decoration_height));
  a->started_us = g_get_monotonic_time();
  // Logs the size asked for; the fitted target in a->to can differ.
  spdlog::debug("[WINDOW] Animating resize: {}x{} -> {}x{} (centered: {})", a->from.width, a->from.height, width,
                height, center);
  // Replacing the data ends a resize of this window that is still running.
  g_object_set_data_full(G_OBJECT(window), kAnimationKey, a, free_animation);
  // Started only once the window owns `a`. The first step cannot run before this assignment,
  // because both happen on the main loop's thread.
  a->source = g_timeout_add(kStepMs, step, a);
  return {};
}

} // namespace corvella::platform
