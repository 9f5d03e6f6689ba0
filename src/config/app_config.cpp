#include "config/app_config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace corvella {

namespace {

constexpr const char* kPracticeServerApiKey = "practice_server_api_key";

// The settings file was first written by a serde-based program; its records keep serde's texts and
// order of faults: a faulty value is reported before a missing field.
Result<RecordReader, JsonError> fields_of(const Json& value, std::string_view record, std::vector<std::string> names) {
  return RecordReader::object_or_array(value, record, std::move(names), Wording::Serde, Arity::Exact);
}

// Reads a present field's value into `out`; a missing one is left for all_present to report.
template <typename T>
Result<void, JsonError> read_into(const RecordReader& r, std::string_view key, T& out) {
  if (auto value = TRY(r.if_present<T>(key))) out = std::move(*value);
  return {};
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

JsonError parse_fault(std::string_view text, const JsonError& error) {
  std::string message = error.message;
  const std::size_t offset = error.position.value_or(text.size());
  if (trim_unicode(text).empty() || message.find("unexpected end of input") != std::string::npos) {
    message = "EOF while parsing a value";
  } else if (message.find("expected end of input") != std::string::npos) {
    message = "trailing characters";
  } else if (message.rfind("repeated key \"", 0) == 0) {
    const std::string key = message.substr(14, message.size() - 15);
    message = serde::duplicate_field(key).message;
  }
  return JsonError{message + at_line_column(text, offset), std::nullopt};
}

std::mutex g_config_mutex;

// The settings lock: the process-wide mutex, then an advisory lock (flock) on the settings folder, so
// that load-change-save sequences of other processes of this person wait too. The folder is locked,
// not config.json: every save renames a new file over config.json, and a lock held on the replaced
// file would not exclude a process that opened the new one. The folder stays for as long as the
// settings do, and locking it leaves no file of its own behind.
class ConfigLock {
 public:
  static AppResult<ConfigLock> take(const std::filesystem::path& dir) {
    std::unique_lock guard(g_config_mutex);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(AppError::file(fmt::format("Failed to lock config directory: {}", std::strerror(errno))));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const std::string reason = std::strerror(errno);
      ::close(fd);
      return fail(AppError::file("Failed to lock config directory: " + reason));
    }
    return ConfigLock(std::move(guard), fd);
  }
  ConfigLock(ConfigLock&& other) noexcept : guard_(std::move(other.guard_)), fd_(std::exchange(other.fd_, -1)) {}
  ConfigLock& operator=(ConfigLock&&) = delete;
  // Closing the descriptor releases the folder lock, before the mutex is released.
  ~ConfigLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  ConfigLock(std::unique_lock<std::mutex> guard, int fd) : guard_(std::move(guard)), fd_(fd) {}
  std::unique_lock<std::mutex> guard_;
  int fd_ = -1;
};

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
    return fail(AppError::file("Failed to write config file: " + written.error().message));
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

Result<ModelConfig, JsonError> ModelConfig::read(const Json& value) {
  const auto r = TRY(fields_of(value, "struct ModelConfig", {"enabled", "api_key_stored"}));
  ModelConfig out;
  TRY(read_into(r, "enabled", out.enabled));
  TRY(read_into(r, "api_key_stored", out.api_key_stored));
  TRY(r.all_present());
  return out;
}

Result<ToolConfig, JsonError> ToolConfig::read(const Json& value) {
  const auto r = TRY(fields_of(value, "struct ToolConfig", {"enabled", "configured", "settings"}));
  ToolConfig out;
  TRY(read_into(r, "enabled", out.enabled));
  TRY(read_into(r, "configured", out.configured));
  TRY(read_into(r, "settings", out.settings));
  TRY(r.all_present());
  return out;
}

Result<AppConfig, JsonError> read_app_config(const Json& value) {
  const auto r = TRY(fields_of(value, "struct AppConfig", {"default_model", "models", "tools"}));
  AppConfig out;
  TRY(read_into(r, "default_model", out.default_model));
  TRY(read_into(r, "models", out.models));
  TRY(read_into(r, "tools", out.tools));
  TRY(r.all_present());
  // An installation setting the record's fields do not declare: read from the object form, when present.
  if (value.is_object()) {
    if (const auto key = value.find(kPracticeServerApiKey); key != value.end() && !key->is_null()) {
      if (!key->is_string())
        return fail(JsonError{"invalid type for `practice_server_api_key`, expected a string", {}});
      out.practice_server_api_key = key->get<std::string>();
    }
  }
  return out;
}

Result<VireonSettings, JsonError> read_vireon_settings(const Json& settings) {
  const auto r =
      TRY(fields_of(settings, "struct VireonSettings", {"host", "port", "database", "username", "ssl_mode"}));
  VireonSettings out;
  TRY(read_into(r, "host", out.host));
  TRY(read_into(r, "port", out.port));
  TRY(read_into(r, "database", out.database));
  TRY(read_into(r, "username", out.username));
  TRY(read_into(r, "ssl_mode", out.ssl_mode));
  TRY(r.all_present());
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
  if (config.practice_server_api_key) out[kPracticeServerApiKey] = *config.practice_server_api_key;
  return out;
}

Result<std::string, JsonError> app_config_to_text(const AppConfig& config) {
  try {
    return app_config_to_json(config).dump(2, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const std::exception& error) {
    return fail(JsonError{error.what(), std::nullopt});
  }
}

Result<AppConfig, JsonError> parse_app_config_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parse_fault(text, parsed.error()));
  return read_app_config(*parsed);
}

std::optional<std::filesystem::path> data_dir_path() {
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / "corvella";
  }
  if (const auto home = home_folder()) return *home / ".local" / "share" / "corvella";
  return std::nullopt;
}

AppResult<std::filesystem::path> config_dir() {
  const auto found = data_dir_path();
  if (!found) return fail(AppError::config("Could not determine config directory"));
  const std::filesystem::path dir = *found;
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
  const auto dir = TRY(config_dir());
  const auto lock = TRY(ConfigLock::take(dir));
  return save_config_locked(config);
}

AppResult<AppConfig> update_config(const std::function<AppResult<void>(AppConfig&)>& change) {
  const auto dir = TRY(config_dir());
  const auto lock = TRY(ConfigLock::take(dir));
  AppConfig config = TRY(load_config());
  TRY(change(config));
  TRY(save_config_locked(config));
  return config;
}

} // namespace corvella
