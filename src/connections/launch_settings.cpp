/*
 * Prepares the start of the connector and keeps the two flags of its tool entry. build_env sorts
 * the inputs into variables to set and variables to remove, and applied_to lays that result over a
 * parent environment such as the one current_environment returns. The resolve_sidecar_binary
 * without arguments gathers what this process knows into a BinaryLookup and passes it to the
 * overload that decides, so the decision rests on that input and the file system alone. Flags are
 * read through load_config and changed through update_config.
 */
#include "connections/launch_settings.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "config/app_config.hpp"
#include "corvella/build_settings.hpp"
#include "util/text.hpp"

// Declared at global scope because inside the namespace it would name a different variable than
// the C library's.
extern char** environ;

namespace corvella::connections {
namespace {

// Variables 7 to 9: given only when present and not blank, removed otherwise.
void optional_variable(LaunchEnvironment& env, std::string name, const std::optional<std::string>& value) {
  const std::string_view trimmed = value ? trim_unicode(*value) : std::string_view{};
  if (trimmed.empty()) {
    // Listing the name as removed, not merely leaving it unset, is what makes applied_to drop an
    // inherited value.
    env.removed.push_back(std::move(name));
  } else {
    env.set.push_back({std::move(name), std::string(trimmed)});
  }
}

bool exists_following_links(const std::filesystem::path& path) {
  // The error_code overload answers false on a failed lookup instead of throwing; a link whose
  // target is gone counts as missing too.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::optional<ToolConfig> vireon_entry() {
  auto config = load_config();
  if (!config) return std::nullopt;
  auto it = config->tools.find(std::string(kVireonToolKey));
  if (it == config->tools.end()) return std::nullopt;
  return it->second;
}

} // namespace

std::vector<EnvVariable> LaunchEnvironment::applied_to(const std::vector<EnvVariable>& parent) const {
  auto named = [](const auto& list, const std::string& name) {
    for (const auto& item : list) {
      // One lambda serves both lists; the branch must be settled at compile time because a plain
      // string has no `name` member.
      if constexpr (std::is_same_v<std::decay_t<decltype(item)>, EnvVariable>) {
        if (item.name == name) return true;
      } else {
        if (item == name) return true;
      }
    }
    return false;
  };
  std::vector<EnvVariable> out;
  for (const auto& variable : parent) {
    // Replaced variables are skipped here and appended at the end. A parent of A=1, VIREON_PORT=1,
    // B=2 gives A, B and then the set variables, so no second VIREON_PORT remains.
    if (named(removed, variable.name) || named(set, variable.name)) continue;
    out.push_back(variable);
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

LaunchEnvironment build_env(const SidecarEnvInputs& inputs) {
  LaunchEnvironment env;
  // These six are set even when empty, so an empty password still replaces an inherited
  // VIREON_PASSWORD.
  env.set = {
      {"VIREON_HOST", inputs.host},         {"VIREON_PORT", std::to_string(inputs.port)},
      {"VIREON_DATABASE", inputs.database}, {"VIREON_USERNAME", inputs.username},
      {"VIREON_PASSWORD", inputs.password}, {"VIREON_SSLMODE", inputs.ssl_mode},
  };
  optional_variable(env, "VIREON_USER_KUERZEL", inputs.user_kuerzel);
  optional_variable(env, "VIREON_CLIENT_ID", inputs.client_id);
  optional_variable(env, "VIREON_WRITE_MODE", inputs.write_mode);
  return env;
}

std::vector<EnvVariable> current_environment() {
  std::vector<EnvVariable> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    // Only the first "=" splits: "A=b=c" is A with the value "b=c". Entries without a name or
    // without "=" are skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    out.push_back({std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))});
  }
  return out;
}

std::optional<std::string> compose_client_id(std::string_view first, std::string_view second) {
  const std::string_view a = trim_unicode(first);
  const std::string_view b = trim_unicode(second);
  if (a.empty() || b.empty()) return std::nullopt;
  std::string id = std::string(kClientIdPrefix) + std::string(a) + "/" + std::string(b);
  // Both signs are needed: a second part of "x - [y]" is refused, while "x [y]" passes.
  if (id.ends_with(']') && id.find(" - [") != std::string::npos) return std::nullopt;
  return id;
}

std::string_view program_version() {
  return build::kVersion;
}

AppResult<std::filesystem::path> resolve_sidecar_binary(const BinaryLookup& lookup) {
  // An override decides alone: if its file is missing the call fails and does not fall back to the
  // connector beside the program.
  if (lookup.override_path) {
    const std::filesystem::path path(*lookup.override_path);
    if (exists_following_links(path)) return path;
    return fail(
        AppError::config(fmt::format("{} points at a missing file: {}", kConnectorOverrideVariable, path.string())));
  }
  if (!lookup.own_executable) {
    return fail(AppError::config("cannot locate current executable: " + lookup.own_executable_error));
  }
  if (!lookup.own_executable->has_parent_path()) return fail(AppError::config("executable has no parent directory"));
  const auto beside = lookup.own_executable->parent_path() / kConnectorFileName;
  if (exists_following_links(beside)) return beside;
  return fail(AppError::config(fmt::format(
      "vireon sidecar binary not found (looked for '{}' beside the app, and ${} was unset). In dev, set {} to the "
      "built binary.",
      kConnectorFileName, kConnectorOverrideVariable, kConnectorOverrideVariable)));
}

AppResult<std::filesystem::path> resolve_sidecar_binary() {
  BinaryLookup lookup;
  // A release build never starts another executable than the one it ships with.
  if (!build::kRelease) {
    // A variable that is set but empty still counts as an override and ends in the missing-file
    // error.
    if (const char* value = std::getenv(std::string(kConnectorOverrideVariable).c_str()); value != nullptr) {
      lookup.override_path = value;
    }
  }
  std::error_code ec;
  // The kernel's link names the running executable whatever the working directory or the name it
  // was started by, so "beside" means beside the real file.
  auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    lookup.own_executable_error = ec.message();
  } else {
    lookup.own_executable = std::move(own);
  }
  return resolve_sidecar_binary(lookup);
}

std::optional<std::filesystem::file_time_type> current_binary_mtime() {
  auto path = resolve_sidecar_binary();
  if (!path) return std::nullopt;
  std::error_code ec;
  // Follows links, so the time is that of the file a link points to.
  auto time = std::filesystem::last_write_time(*path, ec);
  if (ec) return std::nullopt;
  return time;
}

bool vireon_is_configured() {
  auto entry = vireon_entry();
  return entry && entry->configured;
}

bool vireon_is_enabled_and_configured() {
  // Both flags come from a single load, so they belong to the same state of the file.
  auto entry = vireon_entry();
  return entry && entry->configured && entry->enabled;
}

AppResult<void> set_vireon_tool_flags(const ToolFlagsChange& change) {
  TRY(update_config([&](AppConfig& config) -> AppResult<void> {
    auto [it, inserted] = config.tools.try_emplace(std::string(kVireonToolKey));
    // Applied before the change, so enabling a missing entry leaves it enabled but not configured,
    // and vireon_is_enabled_and_configured still answers false.
    if (inserted) it->second = ToolConfig{false, false, Json::object()};
    if (change.enabled) it->second.enabled = *change.enabled;
    if (change.configured) it->second.configured = *change.configured;
    return {};
  }));
  return {};
}

} // namespace corvella::connections
