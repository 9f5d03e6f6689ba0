#pragma once

// The fixed configuration the desktop shell is built from: the product's identity and version, the
// windows, the content security policy, where the front end comes from, what ships beside the
// program, the settings of the shell's facilities (opener, deep links, updater) and the access rules
// of each window. Everything is a constant of the build; it is assembled once at start-up and never
// changed afterwards.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "platform/access_rules.hpp"
#include "platform/shell_context.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/semantic_version.hpp"

namespace corvella::app_context {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kAboutWindow = "about";
inline constexpr std::string_view kIndicatorWindow = "dictation-indicator";

// The three hosts the policy names; the same origins the program itself talks to.
struct PolicyHosts {
  std::string web_platform_origin; // "https://..."
  std::string model_api_origin;    // "https://..."
  std::string backend_domain;      // hosting domain; every HTTPS host under it is admitted
  std::string storage_origin;      // "https://..."; the storage base whose signed addresses serve audio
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

  platform::WindowSpec main_window;      // created when the application starts
  platform::WindowSpec about_window;     // created by code on request; its page gets the version as `v`
  platform::WindowSpec indicator_window; // created by the dictation shell

  std::string content_security_policy;
  std::string dev_server_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;
  Json plugins;
  platform::UpdaterSettings updater; // the installation is filled in at start-up

  // What each window's page may call: the program's own commands (all, or a list) and the shell's own
  // operations as "facility:operation". A label without rules may call nothing.
  platform::StaticAccessRules access;
  std::vector<std::string> fs_scope;
  std::vector<std::string> opener_scope;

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
platform::WindowSpec about_window(const std::string& product_name, const std::string& version);

// The dictation indicator: label "dictation-indicator", the page "indicator.html", 360 by 118, no frame,
// transparent, above other windows, never focused, clicks passing through.
platform::WindowSpec indicator_window();

// The updater settings of this build: the release manifest on the production web platform and the
// public key of the build settings.
platform::UpdaterSettings build_updater_settings();

// The context of this build (hosts, updater key and web site from the build settings).
Result<ApplicationContext, ContextError> build_application_context();

// Start-up's way: builds the context on a thread of its own with an 8 MiB stack and waits for it. A
// failure (including a thread that cannot be started) is for the caller to end the program with.
Result<ApplicationContext, ContextError> assemble_application_context();

} // namespace corvella::app_context
