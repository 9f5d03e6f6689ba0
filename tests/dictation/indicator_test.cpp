// The dictation indicator in the real shell, on an Xvfb screen of 2880 × 1800 pixels at scale 2: it sits
// centred 70 points above the bottom of the primary monitor, takes no focus from the application in
// front and lets its clicks through; once the card's close area is reported from the indicator's own
// page, a click there gives DismissCard and reaches nothing below, while a report from another window
// is ignored with a warning.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "commands/dictation_shell_commands.hpp"
#include "commands/dispatcher.hpp"
#include "desktop/indicator.hpp"
#include "dictation/keys/key_monitor.hpp"
#include "dictation_bridge/linux_bridge.hpp"
#include "platform/access_rules.hpp"
#include "platform/shell.hpp"
#include "shell/windowed_test.hpp"
#include "support/log_capture.hpp"
#include "util/worker_pool.hpp"

// Xlib last: its macros (None, Status, True, ...) would otherwise reach the headers above.
#include <gdk/gdkx.h>
#include "dictation_keys/windowed_support.hpp"

namespace corvella::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// GTK reads the scale when it opens the display, and the fixture application inherits it.
const bool kScaled = [] {
  ::setenv("GDK_SCALE", "2", 1);
  return true;
}();

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="background: transparent; margin: 0"></body></html>)";

class PageAssets final : public platform::AssetProvider {
 public:
  std::optional<platform::Asset> load(std::string_view path) const override {
    if (path == "/index.html" || path == "/indicator.html") return platform::Asset{kPage, "text/html", std::nullopt};
    return std::nullopt;
  }
};

// `with_main`: a main window beside the indicator, for reports from another window.
platform::AppContext test_context(bool with_main) {
  platform::WindowSpec main{.label = "main", .page = "index.html", .title = "main"};
  main.inner_size = {200, 100};
  main.focus = false;
  auto rules = std::make_shared<platform::StaticAccessRules>();
  platform::WindowGrants all;
  all.all_commands = true;
  all.operations = {"event:listen", "event:unlisten"};
  rules->grant("main", all);
  rules->grant(std::string(kIndicatorLabel), all);
  platform::AppContext context;
  context.product_name = "corvella";
  context.version = "0.0.1";
  if (with_main) context.windows = {main};
  context.assets = std::make_shared<PageAssets>();
  context.access = rules;
  return context;
}

// Runs `work` on the shell's main loop and waits for its answer.
template <typename T>
T on_main(platform::Shell& shell, std::function<T(platform::Shell&)> work) {
  auto outcome = std::make_shared<std::promise<T>>();
  auto answer = outcome->get_future();
  shell.post_to([outcome, work = std::move(work)](platform::Shell& s) { outcome->set_value(work(s)); });
  return answer.get();
}

// A script's value in a window's page (null when it failed).
Json evaluate(platform::Shell& shell, const std::string& label, const std::string& body) {
  auto outcome = std::make_shared<std::promise<Json>>();
  auto answer = outcome->get_future();
  shell.post_to([outcome, label, body](platform::Shell& s) {
    s.evaluate(label, body, [outcome](Result<Json, platform::ShellError> value) {
      outcome->set_value(value ? *value : Json(nullptr));
    });
  });
  return answer.get();
}

// Waits until `check` holds on the main loop, at most `limit`.
bool eventually(platform::Shell& shell, const std::function<bool(platform::Shell&)>& check,
                std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (on_main<bool>(shell, check)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polls the window system's state
  }
  return false;
}

// Waits until the window's page runs with the bridge (at most 30 s).
void wait_for_page(platform::Shell& shell, const std::string& label) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (evaluate(shell, label, "return !!window.__CORVELLA__") != Json(true) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polls the page's load
  }
}

struct XGeometry {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

XGeometry indicator_geometry(platform::Shell& shell) {
  return on_main<XGeometry>(shell, [](platform::Shell& s) {
    auto* widget = static_cast<GtkWidget*>(s.native_window(kIndicatorLabel));
    GdkWindow* native = gtk_widget_get_window(widget);
    Display* display = GDK_WINDOW_XDISPLAY(native);
    const ::Window xid = GDK_WINDOW_XID(native);
    XGeometry g;
    ::Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned border = 0, depth = 0;
    XGetGeometry(display, xid, &root, &x, &y, &g.width, &g.height, &border, &depth);
    XTranslateCoordinates(display, xid, root, 0, 0, &g.x, &g.y, &child);
    return g;
  });
}

bool indicator_mapped(platform::Shell& s) {
  auto* widget = static_cast<GtkWidget*>(s.native_window(kIndicatorLabel));
  return widget != nullptr && gtk_widget_get_mapped(widget);
}

// A person's mouse: XTest clicks at physical pixels from a connection of the test's own.
class Mouse {
 public:
  Mouse() : display_(XOpenDisplay(nullptr)) {}
  ~Mouse() {
    if (display_) XCloseDisplay(display_);
  }
  void click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }
  ::Window focus() {
    ::Window window = 0;
    int revert = 0;
    XGetInputFocus(display_, &window, &revert);
    return window;
  }
  void focus_on(::Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

bool is_button_line(const std::string& line) {
  return line.rfind("button press ", 0) == 0;
}

class IndicatorWindowTest : public test::WindowedTest {};

TEST_F(IndicatorWindowTest, SitsAtItsPlaceTakesNoFocusAndLetsClicksThrough) {
  ASSERT_TRUE(kScaled);
  test::FixtureApp fixture("cover");
  ASSERT_NE(fixture.window(), 0u);
  Mouse mouse;
  mouse.focus_on(fixture.window());
  // What taking the focus caused is over once the fixture echoes this marker.
  fixture.lines_until_marker("focused");

  platform::Shell shell(test_context(false));
  XGeometry placed;
  ::Window focus_after = 0;
  std::vector<std::string> lines;
  std::optional<std::string> click;
  std::thread driver;
  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    test::exit_after(s, 90);
    driver = std::thread([&] {
      // Created twice: one window, where the first put it.
      ASSERT_TRUE(on_main<bool>(shell, [](platform::Shell& w) { return static_cast<bool>(create_indicator(w)); }));
      ASSERT_TRUE(on_main<bool>(shell, [](platform::Shell& w) { return static_cast<bool>(create_indicator(w)); }));
      // A dictation under way: the indicator has something to show (without a compositor it waits for that).
      ASSERT_TRUE(
          on_main<bool>(shell, [](platform::Shell& w) { return static_cast<bool>(follow_indicator(w, true)); }));
      ASSERT_TRUE(eventually(shell, indicator_mapped));
      placed = indicator_geometry(shell);
      wait_for_page(shell, "dictation-indicator");
      focus_after = mouse.focus();
      lines = fixture.lines_until_marker("shown");
      mouse.click(placed.x + 200, placed.y + 100);
      click = fixture.wait_line(is_button_line);
      shell.request_exit(0);
    });
    return {};
  });
  driver.join();
  ASSERT_TRUE(status);
  EXPECT_EQ(status.value(), 0);
  EXPECT_EQ(placed.width, 720u);
  EXPECT_EQ(placed.height, 236u);
  EXPECT_EQ(placed.x, 1080);
  EXPECT_EQ(placed.y, 1424);
  EXPECT_EQ(focus_after, fixture.window());
  EXPECT_THAT(lines, Not(::testing::Contains("focus out")));
  // Root points of the click, in the fixture's logical points.
  EXPECT_EQ(click, "button press 640 762");
}

TEST_F(IndicatorWindowTest, TheReportedCloseAreaTakesTheClickAsDismissCard) {
  test::FixtureApp fixture("cover");
  ASSERT_NE(fixture.window(), 0u);
  auto bridge = dictation_bridge::LinuxDictationBridge::create("Menu");
  ASSERT_TRUE(bridge);
  test::ForwardedActions forwarded;
  ASSERT_TRUE(dictation::start_monitor(**bridge, forwarded.sender()));

  platform::Shell shell(test_context(true));
  dictation::on_card_area([&shell](std::optional<dictation::Rect> area) {
    std::optional<ScreenArea> region;
    if (area) region = ScreenArea{area->x, area->y, area->width, area->height};
    shell.post_to([region](platform::Shell& s) { set_indicator_input_area(s, region); });
  });
  const commands::DictationShellCommands bodies =
      commands::make_dictation_shell_commands(commands::program_dictation_hooks());
  std::vector<commands::CommandEntry> entries;
  entries.push_back({"dictation_card_close_rect", commands::RunMode::InPlace, bodies.dictation_card_close_rect});
  WorkerPool pool(2);
  commands::Dispatcher dispatcher(std::make_shared<commands::CommandTable>(std::move(entries)), pool, &shell);
  shell.set_command_handler([&](platform::Invocation& call) { return dispatcher.dispatch(call); });

  test::LogCapture log;
  Mouse mouse;
  std::optional<dictation::Action> dismissed;
  std::vector<std::string> before_second;
  std::optional<std::string> second;
  std::thread driver;
  const std::string report =
      "return await window.__CORVELLA__.invoke('dictation_card_close_rect', "
      "{kind: 'offline', x: 300, y: 20, width: 16, height: 16});";
  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    test::exit_after(s, 90);
    driver = std::thread([&] {
      ASSERT_TRUE(on_main<bool>(shell, [](platform::Shell& w) { return static_cast<bool>(create_indicator(w)); }));
      // A card on show: the indicator has something to show.
      ASSERT_TRUE(
          on_main<bool>(shell, [](platform::Shell& w) { return static_cast<bool>(follow_indicator(w, true)); }));
      ASSERT_TRUE(eventually(shell, indicator_mapped));
      for (const char* label : {"main", "dictation-indicator"}) wait_for_page(shell, label);
      dictation::show_card(std::string("offline"));
      // The main window's report is ignored; the indicator's arms the area (840, 732, 16, 16).
      evaluate(shell, "main", report);
      evaluate(shell, "dictation-indicator", report);
      // The region is set by work the report posted; one more round trip has seen it run.
      evaluate(shell, "dictation-indicator", "return 1");
      mouse.click((840 + 8) * 2, (732 + 8) * 2);
      dismissed = forwarded.next();
      // Elsewhere the indicator lets the click through to the fixture again.
      mouse.click(1080 + 40, 1424 + 40);
      second = fixture.wait_line(is_button_line);
      shell.request_exit(0);
    });
    return {};
  });
  driver.join();
  ASSERT_TRUE(status);
  EXPECT_EQ(status.value(), 0);
  EXPECT_EQ(dismissed, dictation::Action::DismissCard);
  // The first button press the fixture saw is the second click: the close click reached nothing below.
  EXPECT_EQ(second, "button press 560 732");
  EXPECT_THAT(log.text(), HasSubstr("[DICTATION] card \u2715 reported by window \"main\", ignored"));
  EXPECT_THAT(log.text(),
              HasSubstr("card \u2715 of offline at Rect { x: 840.0, y: 732.0, width: 16.0, height: 16.0 }"));
}

std::filesystem::path artifacts_dir() {
  const char* run_dir = std::getenv("CORVELLA_TEST_RUN_DIR");
  std::filesystem::path dir = std::filesystem::path(run_dir != nullptr ? run_dir : "/tmp") / "artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

// What the screen shows in an area, read back from the X server (not the window's own drawing): the share
// of pure black pixels, and the area saved as a PNG.
double black_share_on_screen(const XGeometry& area, const std::string& png) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1.0;
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(display);
    return 1.0;
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(area.width), static_cast<int>(area.height));
  auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::size_t black = 0;
  for (unsigned y = 0; y < area.height; ++y) {
    for (unsigned x = 0; x < area.width; ++x) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y)) & 0xFFFFFF;
      if (pixel == 0) ++black;
      *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4) = static_cast<std::uint32_t>(pixel);
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, png.c_str());
  cairo_surface_destroy(surface);
  XDestroyImage(image);
  XCloseDisplay(display);
  return static_cast<double>(black) / (static_cast<double>(area.width) * area.height);
}

// Xvfb runs no compositing manager: what the indicator leaves transparent would be a black box there,
// and an opaque indicator is a white box over whatever lies below. So it is drawn opaque and shown only
// while it has something to show: hidden when created and when dictation is switched on, shown for a
// dictation, hidden again when it turns idle.
TEST_F(IndicatorWindowTest, WithoutACompositorTheIndicatorIsDrawnOpaque) {
  platform::Shell shell(test_context(false));
  XGeometry placed;
  bool composited = true;
  double black = 1.0;
  bool hidden_while_idle = false;
  bool hidden_again = false;
  const std::string png = (artifacts_dir() / "dictation-indicator-no-compositor.png").string();
  std::filesystem::remove(png);
  std::thread driver;
  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    test::exit_after(s, 90);
    driver = std::thread([&] {
      composited = on_main<bool>(shell, [](platform::Shell&) {
        return static_cast<bool>(gdk_screen_is_composited(gdk_screen_get_default()));
      });
      ASSERT_TRUE(on_main<bool>(shell, [](platform::Shell& w) { return static_cast<bool>(create_indicator(w)); }));
      ASSERT_TRUE(on_main<bool>(shell, [](platform::Shell& w) { return static_cast<bool>(show_indicator(w)); }));
      hidden_while_idle = on_main<bool>(shell, [](platform::Shell& w) { return !indicator_mapped(w); });
      ASSERT_TRUE(
          on_main<bool>(shell, [](platform::Shell& w) { return static_cast<bool>(follow_indicator(w, true)); }));
      ASSERT_TRUE(eventually(shell, indicator_mapped));
      wait_for_page(shell, "dictation-indicator");
      // The page has painted once a frame has passed after it ran.
      evaluate(
          shell, "dictation-indicator",
          "return await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(1))));");
      placed = indicator_geometry(shell);
      black = black_share_on_screen(placed, png);
      ASSERT_TRUE(
          on_main<bool>(shell, [](platform::Shell& w) { return static_cast<bool>(follow_indicator(w, false)); }));
      hidden_again = eventually(shell, [](platform::Shell& w) { return !indicator_mapped(w); });
      shell.request_exit(0);
    });
    return {};
  });
  driver.join();
  ASSERT_TRUE(status);
  EXPECT_FALSE(composited);
  EXPECT_EQ(placed.width, 720u);
  EXPECT_TRUE(std::filesystem::exists(png));
  EXPECT_LT(black, 0.01) << png;
  EXPECT_TRUE(hidden_while_idle);
  EXPECT_TRUE(hidden_again);
}

} // namespace
} // namespace corvella::desktop
