#pragma once

// The settings file "config.json" in the program's per-user folder.
//
// There is no copy of the settings in memory: load_config reads the file anew each time. A change goes
// through update_config, which holds the settings lock across load, change and save, so two changes
// made at the same time never undo each other, whether they come from one process or from two (the
// lock is a process-wide mutex plus an advisory lock on the settings folder):
//
//   TRY(update_config([&](AppConfig& config) -> AppResult<void> {
//     config.models[name].api_key_stored = true;
//     return {};
//   }));
//
// Saving replaces the file atomically (new file in the same folder, flushed, renamed over the old one),
// so a crash leaves either the old or the new settings. A missing file reads as the defaults; a file
// that is present but unreadable or malformed is an error for every caller and is never overwritten by
// update_config.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "util/json.hpp"

namespace corvella {

struct ModelConfig {
  bool enabled = false;
  bool api_key_stored = false;

  static Result<ModelConfig, JsonError> read(const Json& value);
  bool operator==(const ModelConfig&) const = default;
};

struct ToolConfig {
  bool enabled = false;
  bool configured = false;
  Json settings = Json::object(); // the tool's own settings, any JSON value (null included)

  static Result<ToolConfig, JsonError> read(const Json& value);
  bool operator==(const ToolConfig&) const = default;
};

struct AppConfig {
  std::string default_model;
  std::map<std::string, ModelConfig> models;
  std::map<std::string, ToolConfig> tools;
  // The key this installation's practice server expects in "x-api-key"; absent: the program's default.
  // Never logged, sent to the practice server only.
  std::optional<std::string> practice_server_api_key;

  // The settings a program runs on when there is no file.
  static AppConfig defaults();
  bool operator==(const AppConfig&) const = default;
};

// The Vireon tool's connection settings, read from tools."vireon".settings (the password is in the
// credential store). Other keys of that object ("connections", "active") are passed over.
struct VireonSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::string ssl_mode;

  bool operator==(const VireonSettings&) const = default;
};

// Reading the records from JSON values (a parsed file, a command argument, a settings value). Every
// field is required; undeclared keys are passed over; a record may also be an array of its fields in
// declared order. The error is the reader's description, e.g. "missing field `host`". ModelConfig and
// ToolConfig read themselves (their static `read`).
Result<AppConfig, JsonError> read_app_config(const Json& value);
Result<VireonSettings, JsonError> read_vireon_settings(const Json& settings);

// The record as JSON, fields in declared order (keys inside `settings` in ascending byte order).
OrderedJson app_config_to_json(const AppConfig& config);
// The file's text: indented by two blanks, no final line break. Fails on text that is not UTF-8.
Result<std::string, JsonError> app_config_to_text(const AppConfig& config);
// Parses the file's text; the error reads "<description> at line <l> column <c>" for faults in the text.
Result<AppConfig, JsonError> parse_app_config_text(std::string_view text);

// The program's per-user folder ($XDG_DATA_HOME/corvella, by default ~/.local/share/corvella), created
// when missing. It also holds "dictation.json".
AppResult<std::filesystem::path> config_dir();
// The same folder's path, neither created nor looked at; none when no per-user data folder is known (no
// absolute XDG_DATA_HOME and no home folder).
std::optional<std::filesystem::path> data_dir_path();
std::filesystem::path config_file_path(const std::filesystem::path& dir);

AppResult<AppConfig> load_config();
// Replaces the whole file with this record. Takes the same lock as update_config.
AppResult<void> save_config(const AppConfig& config);
// Loads, applies `change` and saves, all under the settings lock; answers the saved record. When
// loading or `change` fails nothing is written. `change` must not call load/save/update_config or take
// other process-wide locks.
AppResult<AppConfig> update_config(const std::function<AppResult<void>(AppConfig&)>& change);

} // namespace corvella
