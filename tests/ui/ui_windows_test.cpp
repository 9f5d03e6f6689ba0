// The embedded pages in the real shell (GTK/WebKit, on an Xvfb display of its own): the About window
// shows the program's version and paints its own background (a screenshot is kept as a test
// artifact), an inline script that the policy does not list does not run in WebKit, and the indicator
// window is refused what its rules do not grant.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app_context/platform_context.hpp"
#include "platform/shell.hpp"

namespace corvella::app_context {
namespace {

namespace fs = std::filesystem;

// Serves the embedded table, plus "/unlisted.html": the About page with one more inline script whose
// hash no page lists, under the About page's own policy.
class WithUnlistedScript final : public platform::AssetProvider {
 public:
  explicit WithUnlistedScript(std::shared_ptr<const platform::AssetProvider> inner) : inner_(std::move(inner)) {}
  std::optional<platform::Asset> load(std::string_view path) const override {
    if (path != "/unlisted.html") return inner_->load(path);
    auto page = inner_->load("/about.html");
    if (!page) return page;
    const auto end = page->bytes.rfind("</body>");
    if (end != std::string::npos) page->bytes.insert(end, "<script>window.__unlisted = true;</script>");
    return page;
  }

 private:
  std::shared_ptr<const platform::AssetProvider> inner_;
};

// What each window's page reports once it has loaded (null until then).
const std::map<std::string, std::string> kProbes = {
    {"about", R"(
      const icon = document.querySelector("img.icon");
      if (document.readyState !== "complete" || !icon.complete) return null;
      return { version: document.getElementById("version").textContent, title: document.title,
               icon: icon.naturalWidth };)"},
    {"unlisted", R"(
      if (document.readyState !== "complete") return null;
      return { version: document.getElementById("version").textContent, unlisted: window.__unlisted === true };)"},
    // The main page, which the shell opens with the others, reads the sessions before it knows whether
    // anyone is signed in; unanswered here, it ends its start on a page of its own.
    {"main", R"(
      const root = document.getElementById("app");
      if (document.readyState !== "complete" || !root || root.childElementCount === 0) return null;
      if (document.querySelector("[data-start-loading]")) return null;
      return { drawn: true };)"},
    {"dictation-indicator", R"(
      if (document.readyState !== "complete" || !document.querySelector("#root [data-state]")) return null;
      const b = window.__CORVELLA__;
      const settle = async (p) => { try { return { ok: true, value: await p }; }
                                    catch (e) { return { ok: false, value: String(e) }; } };
      const post = (m) => window.webkit.messageHandlers.corvella.postMessage(JSON.stringify(m)).then(JSON.parse);
      // Once per page: the poll asks again while an earlier answer is still on its way.
      window.__probe ??= (async () => ({
        granted: await settle(b.invoke("dictation_card_close_rect", { kind: "offline", x: 1, y: 2, width: 3, height: 4 })),
        refused: await settle(b.invoke("get_app_version")),
        listen: await settle(b.listen("dictation://state", () => {}).then(() => true)),
        setSize: await post({ kind: "operation", name: "window|set_size", args: { width: 10, height: 10 } }),
        readFile: await post({ kind: "operation", name: "fs|read_file", args: { path: "/etc/hostname" } }),
      }))();
      return await window.__probe;)"},
};

// The About page's background.
constexpr std::array<int, 3> kAboutBackground{0xFF, 0xFB, 0xF5};

// The colour of the pixel at (5, 5) of a PNG image; all -1 when it cannot be read.
std::array<int, 3> corner_of(const std::string& png) {
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (image == nullptr) return {-1, -1, -1};
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  const guchar* corner = pixels + 5 * gdk_pixbuf_get_rowstride(image) + 5 * gdk_pixbuf_get_n_channels(image);
  const std::array<int, 3> colour{corner[0], corner[1], corner[2]};
  g_object_unref(image);
  return colour;
}

struct WindowRun {
  std::map<std::string, Json> reports;
  bool timed_out = false;
  std::string screenshot;
  std::array<int, 3> about_corner{};
  std::string about_title;
  std::vector<std::string> commands_handled;
};

TEST(UiWindows, PagesInTheRealShell) {
  ASSERT_TRUE(platform::Shell::init_toolkit().has_value()) << "no display";
  const ApplicationContext context = build_application_context().value();
  platform::AppContext shell_context = platform_context(context);
  shell_context.assets = std::make_shared<WithUnlistedScript>(shell_context.assets);
  // The extra window for the unlisted script shares the About window's (empty) rules.
  auto rules = access_rules(context);
  rules->grant("unlisted", {});
  shell_context.access = rules;

  const char* run_dir = std::getenv("CORVELLA_TEST_RUN_DIR");
  const fs::path artifacts = fs::path(run_dir ? run_dir : fs::temp_directory_path().string()) / "ui";
  fs::create_directories(artifacts);

  WindowRun run;
  run.screenshot = (artifacts / "about-window.png").string();
  fs::remove(run.screenshot);
  platform::Shell shell(std::move(shell_context));
  shell.set_command_handler([&run](platform::Invocation& call) {
    run.commands_handled.push_back(call.window_label + " " + call.command);
    if (call.command == "dictation_card_close_rect" || call.command == "get_app_version") {
      call.responder.resolve(call.command == "get_app_version" ? Json("0.2.14") : Json(nullptr));
      return true;
    }
    return false;
  });

  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    TRY(s.create_window(context.about_window));
    TRY(s.create_window(context.indicator_window));
    platform::WindowSpec unlisted = context.about_window;
    unlisted.label = "unlisted";
    unlisted.page = "unlisted.html?v=9.9.9";
    TRY(s.create_window(unlisted));

    // Poll each page until it reports; then keep a screenshot of the About window and quit.
    g_timeout_add(
        200,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<WindowRun*>(data);
          platform::Shell* shell = platform::Shell::current();
          if (shell == nullptr) return G_SOURCE_REMOVE;
          for (const auto& [label, probe] : kProbes) {
            if (r->reports.contains(label)) continue;
            shell->evaluate(label, probe, [r, label = label](Result<Json, platform::ShellError> answer) {
              if (answer && !answer->is_null()) r->reports.emplace(label, *answer);
            });
          }
          if (r->reports.size() < kProbes.size()) return G_SOURCE_CONTINUE;
          // Only the About window stays for its picture. Its page has loaded; the picture is taken
          // again until the page's first paint shows in it (or the run's time limit ends the loop).
          shell->destroy_window("unlisted");
          shell->destroy_window("dictation-indicator");
          g_timeout_add(
              50,
              [](gpointer data) -> gboolean {
                auto* r = static_cast<WindowRun*>(data);
                platform::Shell* shell = platform::Shell::current();
                if (shell == nullptr) return G_SOURCE_REMOVE;
                auto saved = shell->save_screenshot("about", r->screenshot);
                if (!saved) {
                  ADD_FAILURE() << saved.error().message;
                  shell->request_exit(1);
                  return G_SOURCE_REMOVE;
                }
                r->about_corner = corner_of(r->screenshot);
                if (r->about_corner != kAboutBackground) return G_SOURCE_CONTINUE;
                r->about_title = gtk_window_get_title(GTK_WINDOW(shell->native_window("about")));
                shell->request_exit(0);
                return G_SOURCE_REMOVE;
              },
              r);
          return G_SOURCE_REMOVE;
        },
        &run);
    g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
          static_cast<WindowRun*>(data)->timed_out = true;
          if (platform::Shell* shell = platform::Shell::current()) shell->request_exit(1);
          return G_SOURCE_REMOVE;
        },
        &run);
    return {};
  });
  ASSERT_TRUE(status.has_value()) << status.error().message;
  std::string reported;
  for (const auto& [label, report] : run.reports) reported += " " + label;
  ASSERT_FALSE(run.timed_out) << "pages reported:" << reported << "; the About window's corner: " << run.about_corner[0]
                              << "," << run.about_corner[1] << "," << run.about_corner[2];

  EXPECT_EQ(run.reports["about"]["version"], "Version 0.2.14");
  EXPECT_EQ(run.reports["about"]["title"], "About");
  EXPECT_EQ(run.reports["about"]["icon"], 256);
  EXPECT_EQ(run.about_title, "About corvella");

  // The listed script ran, the unlisted one did not.
  EXPECT_EQ(run.reports["unlisted"]["version"], "Version 9.9.9");
  EXPECT_EQ(run.reports["unlisted"]["unlisted"], false);

  const Json& indicator = run.reports["dictation-indicator"];
  EXPECT_EQ(indicator["granted"]["ok"], true) << indicator.dump();
  EXPECT_EQ(indicator["refused"]["ok"], false);
  EXPECT_EQ(indicator["refused"]["value"], "Command get_app_version not allowed by ACL");
  EXPECT_EQ(indicator["listen"]["ok"], true);
  EXPECT_EQ(indicator["setSize"]["ok"], false);
  EXPECT_EQ(indicator["readFile"]["ok"], false);
  // The refused command never reached the program's command table; the main page's session read did.
  EXPECT_EQ(run.reports["main"]["drawn"], true);
  // The main page goes on with its start after the read, so its later commands vary with timing.
  const auto handled = [&](const std::string& command) {
    return std::find(run.commands_handled.begin(), run.commands_handled.end(), command) != run.commands_handled.end();
  };
  EXPECT_TRUE(handled("dictation-indicator dictation_card_close_rect"));
  EXPECT_TRUE(handled("main list_sessions"));
  for (const auto& command : run.commands_handled)
    EXPECT_FALSE(command.starts_with("dictation-indicator get_app_version"));

  // The screenshot (kept as an artifact) shows the About page painted with its own style: its
  // background colour in the corner. The suite has its display to itself, so nothing else is drawn.
  EXPECT_TRUE(fs::exists(run.screenshot));
  EXPECT_EQ(run.about_corner, kAboutBackground);
}

} // namespace
} // namespace corvella::app_context
