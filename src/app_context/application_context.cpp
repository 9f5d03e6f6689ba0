/*
 * Assembles the constants of the build into one ApplicationContext: identity, window specs,
 * content security policy, updater settings and per-window access rules.
 * assemble_application_context starts a thread with a large stack, which runs
 * build_application_context and hands the result back through a struct on the caller's stack. The
 * window labels tie the parts together, since the specs and the access rules are matched by the
 * same constants. An error comes back as a ContextError instead of ending the process here.
 */
#include "app_context/application_context.hpp"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include "corvella/app_context_settings.hpp"
#include "corvella/build_settings.hpp"
#include "platform/asset_provider.hpp"

namespace corvella::app_context {
namespace {

// "scheme://host[:port]" of an address: everything before the first "/" after the authority.
std::string url_origin(std::string_view url) {
  const auto authority = url.find("://");
  if (authority == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, url.find('/', authority + 3)));
}

// Holds views rather than copies, so the names must outlive the table; string literals do.
struct FacilityGrant {
  std::string_view facility;
  std::initializer_list<std::string_view> operations;
};

// The shell operations the main window's page may use (the About window's page uses none and the
// indicator's page only listens to events; see access_rules below).
const std::initializer_list<FacilityGrant> kMainGrants = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "framework_version"}},
    {"clipboard-manager", {"write_text"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
      "stat"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "center",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "set_size",
      "start_dragging",
      "theme",
      "title"}},
};

// Builds the rules per window label. The main window may call every program command, but its shell
// operations are still limited to the table above.
platform::StaticAccessRules access_rules() {
  platform::WindowGrants main;
  main.all_commands = true;
  for (const FacilityGrant& grant : kMainGrants) {
    for (std::string_view operation : grant.operations) {
      // Joins the two names into the "facility:operation" form, so "clipboard-manager" with
      // "write_text" becomes "clipboard-manager:write_text".
      main.operations.insert(std::string(grant.facility) + ":" + std::string(operation));
    }
  }
  // The About page is self-contained and calls nothing; the indicator page listens to the dictation
  // state and reports its card's close button. Each gets exactly that.
  platform::WindowGrants about;
  // all_commands is left alone here, unlike for the main window, and the commands are listed by
  // name. A new command called from the indicator page has to be added to this list.
  platform::WindowGrants indicator;
  indicator.commands = {"dictation_card_close_rect"};
  indicator.operations = {"event:listen", "event:unlisten"};

  platform::StaticAccessRules rules;
  rules.grant(std::string(kMainWindow), std::move(main));
  // The About window is registered with a grant to which nothing was added.
  rules.grant(std::string(kAboutWindow), std::move(about));
  rules.grant(std::string(kIndicatorWindow), std::move(indicator));
  return rules;
}

// The initial size of 450 by 580 lies above the minimum of 400 by 500, so the window can be shrunk
// a little. Fields not set here keep the defaults of WindowSpec.
platform::WindowSpec main_window(const std::string& product_name) {
  platform::WindowSpec w;
  w.label = std::string(kMainWindow);
  w.page = "index.html";
  w.title = product_name;
  w.inner_size = {450, 580};
  w.min_inner_size = platform::WindowSize{400, 500};
  w.overlay_title_bar = true;
  return w;
}

// The length is compared first, so a text shorter than the prefix is rejected before the substr.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

} // namespace

// The settings work together as an overlay: no frame, shadow or taskbar entry, and neither focus
// nor the cursor is taken from the window the user is working in.
platform::WindowSpec indicator_window() {
  platform::WindowSpec w;
  w.label = std::string(kIndicatorWindow);
  w.page = "indicator.html";
  w.title = "";
  w.inner_size = {360, 118};
  w.centered = false; // placed near the bottom of the primary screen by the dictation shell
  w.transparent = true;
  // The fourth background component is the alpha; zero leaves the area around the card
  // see-through, together with the transparent flag.
  w.background[3] = 0;
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = false;
  w.decorations = false;
  w.shadow = false;
  w.focus = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.file_drop = false;
  w.ignore_cursor = true;
  return w;
}

platform::WindowSpec about_window(const std::string& product_name, const std::string& version) {
  platform::WindowSpec w;
  w.label = std::string(kAboutWindow);
  // The version travels in the query string, where the page can read it without calling the shell.
  // It is inserted as it stands, with no URL encoding.
  w.page = "about.html?v=" + version;
  w.title = "About " + product_name;
  w.inner_size = {400, 480};
  // The About page's own background, so the window never flashes white before it paints.
  w.background[0] = 0xFF;
  w.background[1] = 0xFB;
  w.background[2] = 0xF5;
  w.background[3] = 0xFF;
  w.file_drop = false;
  return w;
}

bool ApplicationContext::opener_allows(std::string_view url) const {
  for (const std::string& pattern : opener_scope) {
    // Every pattern is a scheme prefix followed by "*".
    const std::string_view prefix = std::string_view(pattern).substr(0, pattern.size() - 1);
    if (starts_with(url, prefix) && url.size() > prefix.size()) return true;
  }
  return false;
}

// The pages show model answers: even if markup slipped through, no form may post anywhere, no plugin
// object loads and no <base> moves where relative addresses point.
std::string build_content_security_policy(const PolicyHosts& hosts) {
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self' " +
         hosts.web_platform_origin + " " + hosts.storage_origin + "; connect-src 'self' " + std::string(kIpcOrigin) +
         " " + std::string(platform::kAssetOrigin) + " " + hosts.model_api_origin + " https://*." +
         hosts.backend_domain + " " + hosts.web_platform_origin +
         "; form-action 'none'; object-src 'none'; base-uri 'none'";
}

platform::UpdaterSettings build_updater_settings() {
  platform::UpdaterSettings updater;
  updater.endpoint = std::string(build::kProductionWebUrl) + "/storage/v1/object/public/releases/latest.json";
  updater.public_key = std::string(settings::kUpdaterPublicKey);
  return updater;
}

// The one failure is a version that does not parse as a semantic version; it is checked early,
// before the windows and policy are built.
Result<ApplicationContext, ContextError> build_application_context() {
  ApplicationContext c;
  c.product_name = "corvella";
  c.version = build::kVersion;
  auto semantic_version = parse_semantic_version(c.version);
  if (!semantic_version) return fail(ContextError{semantic_version.error().message});
  c.semantic_version = *semantic_version;
  c.identifier = "app.corvella.desktop";
  c.package_name = "corvella";
  c.package_description = "Vireon Import App - Import Terminarten, Ressourcen, and ToDos";
  c.package_authors = "Corvella maintainers";
  c.website_url = std::string(settings::kWebsiteUrl);

  c.main_window = main_window(c.product_name);
  c.about_window = about_window(c.product_name, c.version);
  c.indicator_window = indicator_window();

  // The policy names the origins the program itself talks to: the production web platform and the
  // hosted backend's domain of the run environment's built-in values, and the storage base whose signed
  // addresses the note recordings' players load.
  const PolicyHosts hosts{std::string(build::kProductionWebUrl), std::string(settings::kModelApiOrigin),
                          std::string(build::kHostedBackendDomain), url_origin(build::kProductionSupabaseUrl)};
  // The storage address was cut down to its origin above, since a path in a policy source would
  // narrow what it matches.
  c.content_security_policy = build_content_security_policy(hosts);
  c.dev_server_url = "http://localhost:5173/";
  c.frontend_dist = "../dist";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.external_binaries = {"binaries/corvella-vireon-mcp"};

  c.updater = build_updater_settings();
  // Repeats the endpoint and key from c.updater, so that field must be filled first; both views of
  // the updater settings then agree.
  c.plugins = Json{
      {"shell", {{"open", true}}},
      {"deep-link", {{"desktop", {{"schemes", Json::array({"corvella"})}}}}},
      {"updater",
       {{"endpoints", Json::array({c.updater.endpoint})},
        {"pubkey", c.updater.public_key},
        {"windows", {{"installMode", "passive"}}}}},
  };

  c.access = access_rules();
  c.fs_scope = {"$APPCONFIG",       "$APPDATA",      "$APPLOCALDATA", "$APPCACHE",   "$APPLOG",
                "$APPCONFIG",       "$APPCONFIG/**", "$APPDATA",      "$APPDATA/**", "$APPLOCALDATA",
                "$APPLOCALDATA/**", "$APPCACHE",     "$APPCACHE/**",  "$APPLOG",     "$APPLOG/**"};
  // opener_allows relies on each entry being a prefix followed by a single "*".
  c.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return c;
}

// Blocks the caller until the thread has finished. The job can live on this stack frame because
// every path after a successful start joins the thread before returning.
Result<ApplicationContext, ContextError> assemble_application_context() {
  constexpr std::size_t kStackSize = 8 * 1024 * 1024;
  struct Job {
    std::optional<Result<ApplicationContext, ContextError>> result;
  } job;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return fail(ContextError{"cannot prepare the start-up thread"});
  pthread_attr_setstacksize(&attributes, kStackSize);
  pthread_t thread;
  // The lambda captures nothing, which lets it convert to the plain function pointer
  // pthread_create takes; the job therefore travels through the void pointer.
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<Job*>(data)->result.emplace(build_application_context());
        return nullptr;
      },
      &job);
  // The attributes are needed only while the thread is created, so they are released before the
  // outcome is checked, on success and failure alike.
  pthread_attr_destroy(&attributes);
  if (started != 0) return fail(ContextError{"cannot start the start-up thread"});
  // The join also makes the thread's write to the job visible here; reading the result before it
  // would be a data race.
  pthread_join(thread, nullptr);
  if (!job.result) return fail(ContextError{"the start-up thread ended without a context"});
  return std::move(*job.result);
}

} // namespace corvella::app_context
