#pragma once

// The fixed configuration the desktop shell is built from: the product's identity and version, the
// windows, the content security policy, where the front end comes from, what ships beside the
// program, the settings of the shell's facilities (opener, deep links, updater) and the access rules
// of each window. Everything is a constant of the build; it is assembled once at start-up and never
// changed afterwards.

#include <compare>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/semantic_version.hpp"

namespace corvella::app_context {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kAboutWindow = "about";
inline constexpr std::string_view kIndicatorWindow = "dictation-indicator";

struct LogicalSize {
  int width = 0;
  int height = 0;
};

struct WindowConfig {
  std::string label;
  std::string page; // relative to the asset origin, possibly with a query
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool centered = true;
  bool overlay_title_bar = false; // the page fills the window; buttons drawn over it, title hidden
  unsigned char background[4] = {255, 255, 255, 255};
  bool transparent = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focus = true; // takes the focus when it opens
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool file_drop = true;      // files dragged over or dropped are reported to the page
  bool ignore_cursor = false; // clicks pass through to what lies below
};

// What one window's page may call: the program's own commands (all, or a list) and the shell's own
// operations as "facility:operation". A label without rules may call nothing.
struct WindowAccess {
  bool all_commands = false;
  std::set<std::string, std::less<>> commands;
  std::set<std::string, std::less<>> operations;
};

struct UpdaterSettings {
  std::string endpoint;   // the release manifest
  std::string public_key; // minisign public key text, base64 of its two lines
};

// The three hosts the policy names; the same origins the program itself talks to.
struct PolicyHosts {
  std::string web_platform_origin; // "https://..."
  std::string model_api_origin;    // "https://..."
  std::string backend_domain;      // hosting domain; every HTTPS host under it is admitted
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  SemanticVersion semantic_version;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::string package_authors;
  std::string website_url;

  WindowConfig main_window;      // created when the application starts
  WindowConfig about_window;     // created by code on request; its page gets the version as `v`
  WindowConfig indicator_window; // created by the dictation shell

  std::string content_security_policy;
  std::string dev_server_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;
  Json plugins;
  UpdaterSettings updater;

  std::map<std::string, WindowAccess, std::less<>> access;
  std::vector<std::string> fs_scope;
  std::vector<std::string> opener_scope;

  bool allows_command(std::string_view window_label, std::string_view command) const;
  bool allows_operation(std::string_view window_label, std::string_view facility, std::string_view operation) const;
  // Whether the opener may open this URL (mailto:, tel:, http:, https:).
  bool opener_allows(std::string_view url) const;
};

struct ContextError {
  std::string message;
};

// The bridge's origin as the policy names it (the asset origin is the shell's, platform::kAssetOrigin).
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

std::string build_content_security_policy(const PolicyHosts& hosts);

// The About window as the program opens it on request: label "about", the page "about.html?v=<version>",
// the title "About <product>", 400 by 480, the About page's own background.
WindowConfig about_window(const std::string& product_name, const std::string& version);

// The updater settings of this build: the release manifest on the production web platform and the
// public key of the build settings.
UpdaterSettings build_updater_settings();

// The context of this build (hosts, updater key and web site from the build settings).
Result<ApplicationContext, ContextError> build_application_context();

// Start-up's way: builds the context on a thread of its own with an 8 MiB stack and waits for it. A
// failure (including a thread that cannot be started) is for the caller to end the program with.
Result<ApplicationContext, ContextError> assemble_application_context();

} // namespace corvella::app_context
