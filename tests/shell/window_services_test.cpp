// The window services with real windows (each test on an Xvfb display of its own): the
// About window opened through its command and the menu, and the smooth resize of a page's own window.

#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/builtin_context.hpp"
#include "app/menu.hpp"
#include "app/startup.hpp"
#include "app_context/asset_table.hpp"
#include "commands/window_commands.hpp"
#include "config/environment.hpp"
#include "desktop/windows.hpp"
#include "platform/page_services.hpp"
#include "platform/shell.hpp"
#include "platform/window_resize.hpp"
#include "recording_opener.hpp"
#include "support/log_capture.hpp"
#include "windowed_test.hpp"

// Xlib's headers define macros such as Status and None: they come after every header of ours.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace corvella {
namespace {

using commands::ArgReader;
using commands::CommandAnswer;
using commands::CommandContext;

// A command body run from a worker thread, as the dispatcher runs task commands.
CommandAnswer call_from_worker(const std::function<CommandAnswer(const CommandContext&, const ArgReader&)>& body,
                               platform::Shell& shell, const std::string& window, const Json& args) {
  CommandAnswer answer = OrderedJson(nullptr);
  std::thread([&] {
    const CommandContext context{"test", window, &shell};
    const ArgReader reader("test", args);
    answer = body(context, reader);
  }).join();
  return answer;
}

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

Geometry frame_of(void* native) {
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(native)), &frame);
  return {frame.x, frame.y, frame.width, frame.height};
}

// Whether the window "main" is on the screen with a frame of this size (any size for 0 by 0).
bool main_frame_is(platform::Shell& shell, int width, int height) {
  GtkWidget* window = static_cast<GtkWidget*>(shell.native_window("main"));
  if (window == nullptr || !gtk_widget_get_mapped(window)) return false;
  const Geometry now = frame_of(window);
  return (width == 0 && height == 0) || (now.width == width && now.height == height);
}

std::vector<GtkWindow*> windows_titled(const std::string& title) {
  std::vector<GtkWindow*> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* text = gtk_window_get_title(window);
    if (text != nullptr && title == text && gtk_widget_get_visible(GTK_WIDGET(window))) found.push_back(window);
  }
  g_list_free(all);
  return found;
}

// The colour a window paints behind its content, and the one its web view paints before the page does.
std::string hex(const GdkRGBA& c) {
  const auto byte = [](double v) { return static_cast<int>(v * 255.0 + 0.5); };
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
  return text;
}

std::string window_background(GtkWindow* window) {
  GdkRGBA* colour = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STATE_FLAG_NORMAL, "background-color",
                        &colour, nullptr);
  const std::string text = colour != nullptr ? hex(*colour) : "";
  if (colour != nullptr) gdk_rgba_free(colour);
  return text;
}

WebKitWebView* web_view_of(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = web_view_of(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// Clicks with the pointer of the test's display, as a person does: a press and a release at the point of
// the window's page (in page pixels).
void click_page_point(GtkWidget* window, double page_x, double page_y) {
  GtkWidget* view = GTK_WIDGET(web_view_of(window));
  int in_window_x = 0;
  int in_window_y = 0;
  gtk_widget_translate_coordinates(view, window, 0, 0, &in_window_x, &in_window_y);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &origin_x, &origin_y);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, origin_x + in_window_x + static_cast<int>(page_x),
                       origin_y + in_window_y + static_cast<int>(page_y), CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

using WindowServicesTest = test::WindowedTest;
using test::exit_after;
using test::poll_until;

TEST_F(WindowServicesTest, TheAboutWindowOpensOnceAndCarriesTheVersion) {
  platform::Shell shell(app::builtin_app_context());
  const std::string version = shell.context().version;
  std::vector<CommandAnswer> answers;
  std::size_t about_windows = 0;
  Json page = nullptr;
  bool resizable = true;
  GdkWindowTypeHint hint = GDK_WINDOW_TYPE_HINT_NORMAL;
  std::string window_colour;
  std::string view_colour;
  Geometry geometry;
  GdkRectangle monitor{};

  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    exit_after(s, 60);
    // Twice through the command (from workers, as pages call it), once through the menu item.
    std::thread([&] {
      answers.push_back(call_from_worker(commands::show_about_window_command, s, "main", Json::object()));
      answers.push_back(call_from_worker(commands::show_about_window_command, s, "main", Json::object()));
      s.post_to([](platform::Shell& shell) { app::on_menu_event(shell, "about"); });
      // Posted after the menu item's work, so every request has been handled when this runs; the
      // window is measured once it is on the screen and its page has loaded.
      s.post_to([&](platform::Shell& shell) {
        about_windows = windows_titled("About corvella").size();
        poll_until(std::chrono::seconds(30), [&] {
          const auto found = windows_titled("About corvella");
          if (found.empty() || !gtk_widget_get_mapped(GTK_WIDGET(found[0]))) return false;
          if (page.is_null()) {
            shell.evaluate("about", R"(
              const loaded = location.href !== "about:blank" && document.readyState === "complete";
              return loaded ? location.href : null;)",
                           [&](Result<Json, platform::ShellError> href) {
                             if (href) page = *href;
                           });
            return false;
          }
          resizable = gtk_window_get_resizable(found[0]);
          hint = gtk_window_get_type_hint(found[0]);
          window_colour = window_background(found[0]);
          if (WebKitWebView* view = web_view_of(GTK_WIDGET(found[0]))) {
            GdkRGBA colour{};
            webkit_web_view_get_background_color(view, &colour);
            view_colour = hex(colour);
          }
          geometry = frame_of(found[0]);
          GdkMonitor* screen =
              gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(GTK_WIDGET(found[0])));
          gdk_monitor_get_geometry(screen, &monitor);
          shell.request_exit(0);
          return true;
        });
      });
    }).detach();
    return {};
  });
  ASSERT_TRUE(status);
  ASSERT_EQ(status.value(), 0) << "the checks did not finish in time";
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer) << answer.error().value.dump();
    EXPECT_EQ(answer.value(), nullptr);
  }
  EXPECT_EQ(about_windows, 1u);
  EXPECT_EQ(page, Json("corvella-app://localhost/about.html?v=" + version));
  EXPECT_FALSE(resizable);
  // Shown as a dialog: window managers give it a close button only.
  EXPECT_EQ(hint, GDK_WINDOW_TYPE_HINT_DIALOG);
  EXPECT_EQ(window_colour, "FFFBF5FF");
  EXPECT_EQ(view_colour, "FFFBF5FF");
  EXPECT_EQ(geometry.width, 400);
  EXPECT_EQ(geometry.height, 480);
  // Centred on its screen.
  EXPECT_NEAR(geometry.x + geometry.width / 2, monitor.x + monitor.width / 2, 2);
  EXPECT_NEAR(geometry.y + geometry.height / 2, monitor.y + monitor.height / 2, 2);
}

TEST_F(WindowServicesTest, TheResizeKeepsTheTopLeftCornerOrTheCentre) {
  platform::AppContext context = app::builtin_app_context();
  platform::WindowSpec& main = context.windows.at(0);
  main.inner_size = {600, 400};
  main.min_inner_size.reset();
  main.centered = false;
  platform::Shell shell(std::move(context));

  Geometry start;
  Geometry after_corner;
  Geometry after_centre;
  std::vector<CommandAnswer> answers;
  std::vector<double> answer_ms;

  auto resize = [&](platform::Shell& s, const Json& args) {
    const auto begun = std::chrono::steady_clock::now();
    answers.push_back(call_from_worker(commands::animate_window_resize_command, s, "main", args));
    answer_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
  };
  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    exit_after(s, 60);
    gtk_window_move(GTK_WINDOW(s.native_window("main")), 100, 120);
    // Each step waits for the window to reach the state the previous one asked for: on the screen, then
    // at the size of the resize (its last step sets the exact frame).
    poll_until(std::chrono::seconds(30), [&] {
      if (!main_frame_is(s, 0, 0)) return false;
      start = frame_of(s.native_window("main"));
      std::thread([&] {
        resize(s, Json{{"width", 800}, {"height", 500}, {"center", false}});
        s.post_to([&](platform::Shell& shell) {
          poll_until(std::chrono::seconds(10), [&] {
            if (!main_frame_is(shell, 800, 500)) return false;
            after_corner = frame_of(shell.native_window("main"));
            std::thread([&] {
              resize(shell, Json{{"width", 400}, {"height", 300}, {"center", true}});
              shell.post_to([&](platform::Shell& again) {
                poll_until(std::chrono::seconds(10), [&] {
                  if (!main_frame_is(again, 400, 300)) return false;
                  after_centre = frame_of(again.native_window("main"));
                  again.request_exit(0);
                  return true;
                });
              });
            }).detach();
            return true;
          });
        });
      }).detach();
      return true;
    });
    return {};
  });
  ASSERT_TRUE(status);
  ASSERT_EQ(status.value(), 0) << "the checks did not finish in time";
  ASSERT_EQ(answers.size(), 2u);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i]) << answers[i].error().value.dump();
    EXPECT_EQ(answers[i].value(), nullptr);
    // Answered at once, before the resize could have ended.
    EXPECT_LT(answer_ms[i], static_cast<double>(platform::kResizeDuration.count()));
  }
  EXPECT_EQ(start.x, 100);
  EXPECT_EQ(start.y, 120);
  // Top-left corner kept.
  EXPECT_EQ(after_corner.x, start.x);
  EXPECT_EQ(after_corner.y, start.y);
  EXPECT_EQ(after_corner.width, 800);
  EXPECT_EQ(after_corner.height, 500);
  // Centre kept: both edges move by half the change.
  EXPECT_EQ(after_centre.width, 400);
  EXPECT_EQ(after_centre.height, 300);
  EXPECT_EQ(after_centre.x, after_corner.x + 200);
  EXPECT_EQ(after_centre.y, after_corner.y + 100);
}

TEST_F(WindowServicesTest, AResizeOfAWindowThatIsGoneIsOnlyLogged) {
  test::LogCapture capture;
  platform::Shell shell(app::builtin_app_context());
  CommandAnswer answer = OrderedJson(nullptr);
  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    exit_after(s, 30);
    std::thread([&] {
      answer = call_from_worker(commands::animate_window_resize_command, s, "no-such-window",
                                Json{{"width", 500}, {"height", 500}, {"center", true}});
      // Posted after the resize's own work on the main loop, so that has run (and logged) first.
      s.post_to([](platform::Shell& shell) { shell.request_exit(0); });
    }).detach();
    return {};
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(status.value(), 0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.value(), nullptr);
  EXPECT_NE(capture.text().find("[WINDOW] Failed to resize window no-such-window"), std::string::npos)
      << capture.text();
}

TEST_F(WindowServicesTest, TheAboutPagesWebsiteLinkOpensInTheSystemsBrowserAndNothingElseLeaves) {
  if (app_context::embedded_asset_table().find("/about.html") == nullptr) {
    GTEST_SKIP() << "built without the front end (CORVELLA_BUILD_UI off): no About page to click";
  }
  test::LogCapture capture;
  auto context = app::application_context();
  ASSERT_TRUE(context) << context.error().message;
  platform::Shell shell(std::move(context).value());
  auto opener = std::make_shared<test::RecordingOpener>();
  platform::PageServices services = platform::system_page_services();
  services.opener = opener;
  shell.set_page_services(services);

  // First a link of another kind that leaves in a new window (put into the page for the test), then
  // the page's own "Visit Website".
  constexpr const char* kLinks = R"(
    if (location.protocol !== "corvella-app:" || document.readyState !== "complete") return null;
    let other = document.getElementById("other");
    if (!other) {
      other = document.createElement("a");
      other.id = "other";
      other.href = "ftp://example.org/file";
      other.target = "_blank";
      other.textContent = "other";
      other.style = "position:fixed;left:0;top:0;width:60px;height:30px;display:block;background:#fff";
      document.body.appendChild(other);
    }
    const centre = (e) => { const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
    const website = document.querySelector("a.website");
    return { other: centre(other), website: centre(website), href: website.href, target: website.target };)";
  Json links = nullptr;
  bool asked = false;
  std::string expected;
  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    exit_after(s, 60);
    if (auto shown = desktop::show_about_window(s); !shown) return fail(platform::ShellError{shown.error().message});
    poll_until(std::chrono::seconds(45), [&] {
      GtkWidget* about = static_cast<GtkWidget*>(s.native_window("about"));
      if (about == nullptr || !gtk_widget_get_mapped(about)) return false;
      if (links.is_null()) {
        if (!asked) {
          asked = true;
          s.evaluate("about", kLinks, [&](Result<Json, platform::ShellError> answer) {
            if (answer) links = *answer;
            asked = false;
          });
        }
        return false;
      }
      if (expected.empty()) {
        expected = links["href"].get<std::string>();
        click_page_point(about, links["other"]["x"].get<double>(), links["other"]["y"].get<double>());
        click_page_point(about, links["website"]["x"].get<double>(), links["website"]["y"].get<double>());
        return false;
      }
      if (opener->opened.empty()) return false;
      s.request_exit(0);
      return true;
    });
    return {};
  });
  ASSERT_TRUE(status);
  ASSERT_EQ(status.value(), 0) << "the link did not reach the opener in time\n" << capture.text();
  EXPECT_EQ(links["target"], "_blank");
  EXPECT_TRUE(expected.starts_with("https://")) << expected;
  // The website went to the system's browser; the other link went nowhere, and the About window
  // still shows the About page.
  EXPECT_EQ(opener->opened, std::vector<std::string>{expected});
  EXPECT_NE(capture.text().find("[WINDOW] about: a new window was refused"), std::string::npos) << capture.text();
}

} // namespace
} // namespace corvella
