#pragma once

// The fixed configuration the shell builds the application from: the product's identity, the windows
// that exist from the start, where their pages come from, and which window may call what. The
// application-context module builds one of these once at start-up (on its own large-stack thread);
// the shell never changes it afterwards.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_provider.hpp"

namespace corvella::platform {

struct WindowSize {
  int width = 0;
  int height = 0;
};

struct WindowPosition {
  int x = 0;
  int y = 0;
};

// One web-view window. Windows are addressed by their label everywhere (events, access rules).
struct WindowSpec {
  std::string label;
  // Page path relative to the asset origin, optionally with a query: "index.html", "about.html?v=0.2.14".
  std::string page;
  std::string title;
  WindowSize inner_size{800, 600};
  std::optional<WindowSize> min_inner_size;
  std::optional<WindowSize> max_inner_size;
  bool resizable = true;
  // Whether the window manager offers to minimise or maximise the window. A window that offers neither
  // is shown as a dialog, which window managers decorate with a close button only.
  bool minimizable = true;
  bool maximizable = true;
  // Whether the window manager offers a close button.
  bool closable = true;
  bool centered = true;
  // The top-left corner in logical points on the screen; none leaves the place to the window system.
  std::optional<WindowPosition> position;
  bool decorations = true;
  // The page fills the window: no title text above it, only the window manager's buttons.
  bool overlay_title_bar = false;
  // Whether the window manager draws a shadow around the window (X11 leaves that to the compositor;
  // the shell can only keep the window out of it, see shell.cpp).
  bool shadow = true;
  // The window has an alpha channel: what the page leaves transparent shows what lies below.
  bool transparent = false;
  // Clicks pass through the window to what lies below it.
  bool ignore_cursor = false;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Background painted before the page draws, as RGBA 0-255; an opaque one is also the window's own.
  unsigned char background[4] = {255, 255, 255, 255};
  // Files dragged from other applications onto the window are reported to the page as file-drop events
  // (see platform/file_drop.hpp); otherwise the web view handles every drop itself.
  bool file_drop = true;
};

// Which window may call which command of the command table, and which of the shell's own bridge
// operations (facility + operation, e.g. "event" + "listen"). Checked by the shell on the main thread
// before a call reaches the dispatcher; a refused command is answered "Command {} not allowed by ACL".
class AccessRules {
 public:
  virtual ~AccessRules() = default;
  virtual bool allows_command(std::string_view window_label, std::string_view command) const = 0;
  virtual bool allows_operation(std::string_view window_label, std::string_view facility,
                                std::string_view operation) const = 0;
};

// The updater's settings: where the signed release manifest is, the key releases are signed with,
// and the installation an update replaces.
struct UpdaterSettings {
  std::string endpoint;   // the release manifest's address
  std::string public_key; // base64 of the minisign public-key file
  // The folder holding the program and the connector, and the program's file name in it. Start-up
  // fills both from the running program when they are empty.
  std::string install_dir;
  std::string program_name;
};

struct AppContext {
  std::string product_name;
  std::string version;
  UpdaterSettings updater;
  // Windows created when the event loop starts, in this order. Other windows (About, the dictation
  // indicator) are created by code at run time with their own WindowSpec.
  std::vector<WindowSpec> windows;
  std::shared_ptr<const AssetProvider> assets;
  std::shared_ptr<const AccessRules> access;
};

} // namespace corvella::platform
