// The dictation indicator in the real shell (on a display of its own, with a stand-in compositing
// manager): its window has an alpha channel and leaves every pixel outside the card transparent, and a
// click at its place reaches the window below it.

#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app_context/platform_context.hpp"
#include "config/environment.hpp"
#include "platform/shell.hpp"
#include "shell/windowed_test.hpp"

// Xlib last: its macros (None, Status, True, ...) would otherwise reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace corvella::app_context {
namespace {

using test::poll_until;

// Where the indicator goes, and the window below it (which covers that place and more).
constexpr int kIndicatorX = 200;
constexpr int kIndicatorY = 200;
constexpr int kBelowX = 100;
constexpr int kBelowY = 100;

Window xid_of(GtkWidget* window) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(window));
}

// The pixel the X server holds for the window at (x, y), as 0xAARRGGBB (alpha only in a 32-bit window).
unsigned long server_pixel(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xDEADBEEF;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel;
}

struct IndicatorRun {
  bool page_ready = false;
  int depth = 0;
  bool rgba_visual = false;
  std::optional<unsigned long> corner_pixel;
  Window pointer_child = 0;
  Window below_xid = 0;
  Window indicator_xid = 0;
  bool below_clicked = false;
};

// A compositing manager as the toolkit sees one: the owner of the screen's _NET_WM_CM_S0 selection, held
// for as long as this lives. Without one the indicator is drawn opaque (its own test).
class StandInCompositor {
 public:
  StandInCompositor() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "_NET_WM_CM_S0", False), window_, CurrentTime);
    XSync(display_, False);
  }
  StandInCompositor(const StandInCompositor&) = delete;
  StandInCompositor& operator=(const StandInCompositor&) = delete;
  ~StandInCompositor() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool holds() const {
    return display_ != nullptr &&
           XGetSelectionOwner(display_, XInternAtom(display_, "_NET_WM_CM_S0", False)) == window_;
  }

 private:
  Display* display_;
  Window window_ = 0;
};

TEST(IndicatorWindow, IsTransparentAndLetsClicksThrough) {
  const StandInCompositor compositor;
  ASSERT_TRUE(compositor.holds()) << "the compositing manager's selection could not be taken";
  ASSERT_TRUE(platform::Shell::init_toolkit().has_value()) << "no display";
  store_environment(production());
  const ApplicationContext context = build_application_context().value();
  platform::AppContext shell_context = platform_context(context);
  shell_context.windows.clear(); // only the indicator and the window below it
  platform::Shell shell(std::move(shell_context));
  shell.set_command_handler([](platform::Invocation&) { return false; });

  IndicatorRun run;
  GtkWidget* below = nullptr;
  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    // A plain window that records the clicks it gets.
    below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(below), 600, 400);
    gtk_window_move(GTK_WINDOW(below), kBelowX, kBelowY);
    gtk_widget_add_events(below, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(below, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<IndicatorRun*>(data)->below_clicked = true;
                       return TRUE;
                     }),
                     &run);
    gtk_widget_show_all(below);

    TRY(s.create_window(context.indicator_window));
    GtkWidget* indicator = static_cast<GtkWidget*>(s.native_window(kIndicatorWindow));
    gtk_window_move(GTK_WINDOW(indicator), kIndicatorX, kIndicatorY);

    // 1. Both windows are on the screen and the indicator's page has drawn its state.
    poll_until(std::chrono::seconds(60), [&run, &s, &context, below, indicator] {
      if (!run.page_ready) {
        s.evaluate(std::string(kIndicatorWindow),
                   R"(return document.readyState === "complete" && !!document.querySelector("#root [data-state]");)",
                   [&run](Result<Json, platform::ShellError> ready) { run.page_ready = ready && *ready == true; });
        return false;
      }
      if (!gtk_widget_get_mapped(below) || !gtk_widget_get_mapped(indicator)) return false;
      Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
      run.indicator_xid = xid_of(indicator);
      run.below_xid = xid_of(below);
      GdkVisual* visual = gtk_widget_get_visual(indicator);
      run.depth = gdk_visual_get_depth(visual);
      run.rgba_visual = visual == gdk_screen_get_rgba_visual(gtk_widget_get_screen(indicator));
      // The page's empty corner, as the X server holds it: a compositor blends it with what lies below.
      XSync(display, False);
      run.corner_pixel = server_pixel(display, run.indicator_xid, 2, 2);

      // 2. The pointer over the indicator's middle is over the window below as far as the X server is
      // concerned, and a click there reaches that window.
      const int x = kIndicatorX + context.indicator_window.inner_size.width / 2;
      const int y = kIndicatorY + context.indicator_window.inner_size.height / 2;
      XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
      XSync(display, False);
      Window root_return = 0;
      int root_x = 0;
      int root_y = 0;
      int win_x = 0;
      int win_y = 0;
      unsigned int mask = 0;
      XQueryPointer(display, DefaultRootWindow(display), &root_return, &run.pointer_child, &root_x, &root_y, &win_x,
                    &win_y, &mask);
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XFlush(display);
      poll_until(std::chrono::seconds(10), [&run, &s] {
        if (!run.below_clicked) return false;
        s.request_exit(0);
        return true;
      });
      return true;
    });
    return {};
  });
  if (below != nullptr) gtk_widget_destroy(below);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  ASSERT_TRUE(run.page_ready) << "the indicator page did not draw its state";
  EXPECT_EQ(status.value(), 0) << "the click did not reach the window below in time";

  // Transparent: a 32-bit visual with an alpha channel, and the page's empty corner fully transparent.
  EXPECT_TRUE(run.rgba_visual);
  EXPECT_EQ(run.depth, 32);
  ASSERT_TRUE(run.corner_pixel.has_value());
  EXPECT_EQ(*run.corner_pixel >> 24, 0u) << std::hex << *run.corner_pixel;

  // Click-through: the window under the pointer is the one below, and it got the click.
  EXPECT_NE(run.indicator_xid, 0u);
  EXPECT_EQ(run.pointer_child, run.below_xid);
  EXPECT_TRUE(run.below_clicked);
}

} // namespace
} // namespace corvella::app_context
