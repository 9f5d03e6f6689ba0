#pragma once

// The dictation commands of the settings screen and the indicator: the settings file (read, write, the
// interface language), the active organization, the status, the permission requests and the card's
// close area. All run in place; their failures are plain JSON strings. A malformed argument is refused
// with the bridge's argument text before a body runs.
//
// The bodies reach the running engine only through DictationHooks, so a test can record the calls in
// their order; program_dictation_hooks() gives the dictation shell's own operations.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "desktop/indicator.hpp"
#include "dictation/keys/keys.hpp"
#include "dictation/shell/settings.hpp"
#include "dictation/shell/shell.hpp"
#include "errors/app_error.hpp"

namespace corvella::commands {

// Where a window's content area lies: its top-left corner in physical pixels and its scale factor.
using WindowPlace = desktop::WindowPlace;

struct DictationHooks {
  std::function<AppResult<std::filesystem::path>()> config_dir;
  std::function<void(dictation::Mode, dictation::Language)> set_choice;
  std::function<void(std::optional<std::string>)> set_microphone;
  std::function<void(bool)> set_enabled;
  std::function<void()> retry_fn_monitor;
  std::function<void(std::optional<std::string>)> set_organization;
  std::function<dictation::DictationStatus()> status;
  std::function<void()> request_accessibility;
  std::function<void()> request_microphone;
  // Whether a key name can be the hold key: a known key that is no modifier.
  std::function<bool(const std::string&)> hold_key_accepted;
  // Puts an accepted hold key in use at once; the reason when the running program cannot use it.
  std::function<std::optional<std::string>(const std::string&)> use_hold_key;
  std::function<void(std::string_view kind, const dictation::Rect& area)> card_close_at;
  // The calling window's place; none when the window system cannot say.
  std::function<std::optional<WindowPlace>(const CommandContext&)> window_place;
};

struct DictationShellCommands {
  CommandBody dictation_get_settings;
  CommandBody dictation_set_settings;
  CommandBody dictation_set_interface_language;
  CommandBody dictation_set_organization;
  CommandBody dictation_status;
  CommandBody dictation_request_permission;
  CommandBody dictation_card_close_rect;
};

DictationShellCommands make_dictation_shell_commands(DictationHooks hooks);

// The shell's operations and config_dir; `hold_key_accepted` and `window_place` are the composition
// root's to fill (they need the bridge and the windows). The permission requests go to the installed bridge.
DictationHooks program_dictation_hooks();

// The close area as the debug line prints it: "Rect { x: 110.0, y: 70.0, width: 16.0, height: 16.0 }".
std::string rect_debug(const dictation::Rect& area);

class CommandTable;
void install_dictation_shell_commands(CommandTable& table, const DictationShellCommands& commands);

} // namespace corvella::commands
