#include "config/app_config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace corvella {

namespace {

// How the reader names an unexpected value: `integer `5``, `string "x"`, `map`...
std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string number = fmt::format("{}", value.get<double>());
      if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
    case Json::value_t::string:
      return "string " + quoted_text(value.get<std::string>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}

Result<bool, AppConfigError> read_bool(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::string, AppConfigError> read_string(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::uint16_t, AppConfigError> read_u16(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > 65535) return fail(fmt::format("invalid value: integer `{}`, expected u16", number));
    return static_cast<std::uint16_t>(number);
  }
  if (value.is_number_integer()) {
    return fail(fmt::format("invalid value: integer `{}`, expected u16", value.get<std::int64_t>()));
  }
  return fail(invalid_type(value, "u16"));
}

Result<Json, AppConfigError> read_any(const Json& value) {
  return value;
}

// Reads one record: object form by key, or array form by position. `read_fields` receives a lookup
// that yields each declared field's value (nullptr when missing) in declared order.
class Fields {
 public:
  static Result<Fields, AppConfigError> of(const Json& value, std::string_view record,
                                           std::vector<std::string_view> names) {
    const std::string expected = fmt::format("struct {}", record);
    if (value.is_object()) return Fields(value, std::move(names), false);
    if (value.is_array()) {
      if (value.size() < names.size()) {
        return fail(
            fmt::format("invalid length {}, expected {} with {} elements", value.size(), expected, names.size()));
      }
      if (value.size() > names.size()) {
        return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
      }
      return Fields(value, std::move(names), true);
    }
    return fail(invalid_type(value, expected));
  }

  // The declared field's value; nullptr when the object lacks it.
  const Json* find(std::size_t index) const {
    if (array_) return &(*value_)[index];
    const auto it = value_->find(std::string(names_[index]));
    return it == value_->end() ? nullptr : &*it;
  }

  // The first missing field in declared order (checked after the present fields' types).
  Result<std::monostate, AppConfigError> check_present() const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (find(i) == nullptr) return fail(fmt::format("missing field `{}`", names_[i]));
    }
    return std::monostate{};
  }

 private:
  Fields(const Json& value, std::vector<std::string_view> names, bool array)
      : value_(&value), names_(std::move(names)), array_(array) {}

  const Json* value_;
  std::vector<std::string_view> names_;
  bool array_;
};

// Reads a present field's value; a missing one is left for check_present to report.
template <typename T>
Result<std::monostate, AppConfigError> read_into(const Fields& fields, std::size_t index, T& out,
                                                 Result<T, AppConfigError> (*reader)(const Json&)) {
  if (const Json* field = fields.find(index)) out = TRY(reader(*field));
  return std::monostate{};
}

template <typename T>
Result<std::map<std::string, T>, AppConfigError> read_map(const Json& value,
                                                          Result<T, AppConfigError> (*reader)(const Json&)) {
  if (!value.is_object()) return fail(invalid_type(value, "a map"));
  std::map<std::string, T> out;
  for (const auto& [name, entry] : value.items()) out.insert_or_assign(name, TRY(reader(entry)));
  return out;
}

Result<std::map<std::string, ModelConfig>, AppConfigError> read_models(const Json& value) {
  return read_map<ModelConfig>(value, &read_model_config);
}

Result<std::map<std::string, ToolConfig>, AppConfigError> read_tools(const Json& value) {
  return read_map<ToolConfig>(value, &read_tool_config);
}

// Line (from 1) and column of a byte offset, as the settings file's errors name them. The column
// counts the bytes of the line up to and including the faulty one; at the end of the text it counts
// the bytes read on the last line.
std::string at_line_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = offset - line_start + (offset < text.size() ? 1 : 0);
  return fmt::format(" at line {} column {}", line, column);
}

std::string parse_fault(std::string_view text, const JsonError& error) {
  std::string message = error.message;
  const std::size_t offset = error.position.value_or(text.size());
  if (trim_unicode(text).empty() || message.find("unexpected end of input") != std::string::npos) {
    message = "EOF while parsing a value";
  } else if (message.find("expected end of input") != std::string::npos) {
    message = "trailing characters";
  } else if (message.rfind("repeated key \"", 0) == 0) {
    const std::string key = message.substr(14, message.size() - 15);
    message = fmt::format("duplicate field `{}`", key);
  }
  return message + at_line_column(text, offset);
}

std::mutex g_config_mutex;

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

AppResult<void> save_config_locked(const AppConfig& config) {
  const auto dir = TRY(config_dir());
  auto text = app_config_to_text(config);
  if (!text) return fail(AppError::file("Failed to serialize config: " + text.error().message));
  const auto path = config_file_path(dir);
  if (auto written = write_file_atomically(path, *text); !written) {
    return fail(AppError::file("Failed to write config file: " + written.error()));
  }
  spdlog::debug("Saved config to {}", quoted_text(path.string()));
  return {};
}

} // namespace

AppConfig AppConfig::defaults() {
  AppConfig config;
  config.default_model = "claude-sonnet-4";
  config.models = {
      {"claude-sonnet-4", ModelConfig{true, false}},
      {"gpt-4o", ModelConfig{false, false}},
      {"ollama", ModelConfig{false, false}},
  };
  config.tools = {{"vireon", ToolConfig{true, false, Json::object()}}};
  return config;
}

Result<ModelConfig, AppConfigError> read_model_config(const Json& value) {
  const auto fields = TRY(Fields::of(value, "ModelConfig", {"enabled", "api_key_stored"}));
  ModelConfig out;
  TRY(read_into(fields, 0, out.enabled, &read_bool));
  TRY(read_into(fields, 1, out.api_key_stored, &read_bool));
  TRY(fields.check_present());
  return out;
}

Result<ToolConfig, AppConfigError> read_tool_config(const Json& value) {
  const auto fields = TRY(Fields::of(value, "ToolConfig", {"enabled", "configured", "settings"}));
  ToolConfig out;
  TRY(read_into(fields, 0, out.enabled, &read_bool));
  TRY(read_into(fields, 1, out.configured, &read_bool));
  TRY(read_into(fields, 2, out.settings, &read_any));
  TRY(fields.check_present());
  return out;
}

Result<AppConfig, AppConfigError> read_app_config(const Json& value) {
  const auto fields = TRY(Fields::of(value, "AppConfig", {"default_model", "models", "tools"}));
  AppConfig out;
  TRY(read_into(fields, 0, out.default_model, &read_string));
  TRY(read_into(fields, 1, out.models, &read_models));
  TRY(read_into(fields, 2, out.tools, &read_tools));
  TRY(fields.check_present());
  return out;
}

Result<VireonSettings, AppConfigError> read_vireon_settings(const Json& settings) {
  const auto fields = TRY(Fields::of(settings, "VireonSettings", {"host", "port", "database", "username", "ssl_mode"}));
  VireonSettings out;
  TRY(read_into(fields, 0, out.host, &read_string));
  TRY(read_into(fields, 1, out.port, &read_u16));
  TRY(read_into(fields, 2, out.database, &read_string));
  TRY(read_into(fields, 3, out.username, &read_string));
  TRY(read_into(fields, 4, out.ssl_mode, &read_string));
  TRY(fields.check_present());
  return out;
}

OrderedJson app_config_to_json(const AppConfig& config) {
  OrderedJson models = OrderedJson::object();
  for (const auto& [name, model] : config.models) {
    OrderedJson entry = OrderedJson::object();
    entry["enabled"] = model.enabled;
    entry["api_key_stored"] = model.api_key_stored;
    models[name] = std::move(entry);
  }
  OrderedJson tools = OrderedJson::object();
  for (const auto& [name, tool] : config.tools) {
    OrderedJson entry = OrderedJson::object();
    entry["enabled"] = tool.enabled;
    entry["configured"] = tool.configured;
    entry["settings"] = OrderedJson(tool.settings); // std::map order: keys ascending
    tools[name] = std::move(entry);
  }
  OrderedJson out = OrderedJson::object();
  out["default_model"] = config.default_model;
  out["models"] = std::move(models);
  out["tools"] = std::move(tools);
  return out;
}

Result<std::string, AppConfigError> app_config_to_text(const AppConfig& config) {
  try {
    return app_config_to_json(config).dump(2, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const std::exception& error) {
    return fail(std::string(error.what()));
  }
}

Result<AppConfig, AppConfigError> parse_app_config_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parse_fault(text, parsed.error()));
  return read_app_config(*parsed);
}

AppResult<std::filesystem::path> config_dir() {
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    base = data;
  } else if (const auto home = home_folder()) {
    base = *home / ".local" / "share";
  } else {
    return fail(AppError::config("Could not determine config directory"));
  }
  const std::filesystem::path dir = base / "corvella";
  std::error_code error;
  if (std::filesystem::exists(dir, error)) return dir;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(AppError::file("Failed to create config directory: " + error.message()));
  return dir;
}

std::filesystem::path config_file_path(const std::filesystem::path& dir) {
  return dir / "config.json";
}

AppResult<AppConfig> load_config() {
  const auto dir = TRY(config_dir());
  const auto path = config_file_path(dir);
  std::error_code error;
  if (!std::filesystem::exists(path, error) || error) {
    spdlog::info("No config file found, using defaults");
    return AppConfig::defaults();
  }
  auto text = read_whole_file(path);
  if (!text) return fail(AppError::file("Failed to read config file: " + text.error().message()));
  if (!is_valid_utf8(*text)) {
    return fail(AppError::file("Failed to read config file: stream did not contain valid UTF-8"));
  }
  auto config = parse_app_config_text(*text);
  if (!config) return fail(AppError::file("Failed to parse config file: " + config.error().message));
  spdlog::info("Loaded config from {}", quoted_text(path.string()));
  return std::move(*config);
}

AppResult<void> save_config(const AppConfig& config) {
  const std::lock_guard lock(g_config_mutex);
  return save_config_locked(config);
}

AppResult<AppConfig> update_config(const std::function<AppResult<void>(AppConfig&)>& change) {
  const std::lock_guard lock(g_config_mutex);
  AppConfig config = TRY(load_config());
  TRY(change(config));
  TRY(save_config_locked(config));
  return config;
}

} // namespace corvella
