/*
 * Assembles an application context whose pages and scripts are held in memory as string constants.
 * BuiltinAssets serves them by path, and builtin_app_context joins that provider with the main
 * window's settings, the version, the updater settings and the access rules. Rules are granted by
 * window label, and labels other than the main window's get theirs here too, although only the
 * main window is put in the context.
 */
#include "app/builtin_context.hpp"

#include <map>
#include <memory>

#include "app_context/application_context.hpp"
#include "corvella/build_settings.hpp"
#include "platform/access_rules.hpp"

namespace corvella::app {
namespace {

// The script fills the elements with the ids "version" and "status", so these must match the names
// used there. Loading it with defer makes it run after the body has been parsed, when both
// elements exist.
constexpr const char* kMainPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>corvella</title>
<style>
  body { font-family: sans-serif; margin: 0; display: flex; flex-direction: column; align-items: center;
         justify-content: center; height: 100vh; background: #fff; color: #222; }
  h1 { font-weight: 600; margin: 0 0 .5em; }
  #status { color: #666; font-size: .9em; }
</style>
<script src="/main.js" defer></script></head>
<body><h1>corvella</h1><div id="version">&nbsp;</div><div id="status">starting…</div></body></html>
)";

// Shows the version, and answers the quit request at once: this page keeps no unsaved work.
constexpr const char* kMainScript = R"(
(async () => {
  const bridge = window.__CORVELLA__;
  const status = document.getElementById("status");
  try {
    await bridge.listen("app-exit-requested", () => bridge.invoke("confirm_app_exit"));
    const version = await bridge.invoke("get_app_version");
    document.getElementById("version").textContent = "Version " + version;
    const env = await bridge.invoke("environment_info");
    status.textContent = env && env.name ? "environment: " + env.name : "ready";
  } catch (e) {
    status.textContent = "error: " + (typeof e === "string" ? e : String(e));
  }
})();
)";

constexpr const char* kAboutPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>About corvella</title>
<style>body { font-family: sans-serif; text-align: center; padding-top: 3em; }</style>
<script src="/about.js" defer></script></head>
<body><h1>corvella</h1><div id="version"></div></body></html>
)";

// Takes the version from the page's own address, not from the bridge: about.html?v=1.2 shows
// "Version 1.2". Without the parameter only the word "Version" is shown.
constexpr const char* kAboutScript = R"(
document.getElementById("version").textContent =
  "Version " + (new URLSearchParams(location.search).get("v") || "");
)";

class BuiltinAssets final : public platform::AssetProvider {
 public:
  // The paths are the lookup keys and must agree with the script addresses in the pages, leading
  // slash included.
  BuiltinAssets() {
    add("/index.html", kMainPage, "text/html", true);
    add("/main.js", kMainScript, "application/javascript", false);
    add("/about.html", kAboutPage, "text/html", true);
    add("/about.js", kAboutScript, "application/javascript", false);
  }

  std::optional<platform::Asset> load(std::string_view path) const override {
    // An empty path and the bare root both mean the start page. Any other path has to match a key
    // exactly, or the result is nullopt.
    if (path == "/" || path.empty()) path = "/index.html";
    auto it = assets_.find(path);
    if (it == assets_.end()) return std::nullopt;
    return it->second;
  }

 private:
  void add(std::string path, std::string bytes, std::string mime, bool page) {
    platform::Asset asset{std::move(bytes), std::move(mime), std::nullopt};
    // Only pages carry a content security policy; for scripts the field stays empty.
    if (page) asset.content_security_policy = kBuiltinContentSecurityPolicy;
    // emplace keeps the existing entry, so adding a path a second time would have no effect.
    assets_.emplace(std::move(path), std::move(asset));
  }

  // std::less<> lets find take the string_view directly, without building a std::string for each
  // lookup.
  std::map<std::string, platform::Asset, std::less<>> assets_;
};

} // namespace

platform::AppContext builtin_app_context() {
  platform::WindowSpec main;
  main.label = "main";
  main.page = "index.html";
  main.title = "corvella";
  main.inner_size = {450, 580};
  main.min_inner_size = platform::WindowSize{400, 500};

  platform::WindowGrants page_grants;
  // The main page's script both invokes commands and listens for the exit request, so its window
  // needs commands and event operations alike.
  page_grants.all_commands = true;
  page_grants.operations = {"event:listen", "event:unlisten"};
  auto rules = std::make_shared<platform::StaticAccessRules>();
  // The label must equal main.label above, or the grant would not belong to the window created
  // here.
  rules->grant("main", page_grants);
  rules->grant("about", page_grants);
  // Holds the same values as page_grants but is a separate object, so changing it leaves the other
  // two windows as they are.
  platform::WindowGrants indicator;
  indicator.all_commands = true;
  indicator.operations = {"event:listen", "event:unlisten"};
  rules->grant("dictation-indicator", indicator);

  platform::AppContext context;
  context.product_name = "corvella";
  context.version = build::kVersion;
  context.updater = app_context::build_updater_settings();
  // main is moved from here, and rules further down, so both must be complete before this point
  // and unused afterwards.
  context.windows.push_back(std::move(main));
  context.assets = std::make_shared<BuiltinAssets>();
  context.access = std::move(rules);
  return context;
}

} // namespace corvella::app
