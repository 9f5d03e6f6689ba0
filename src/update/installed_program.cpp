/*
 * Finds the running program's path, fills gaps in the updater settings from it and joins those
 * settings into the path to restart.
 */
#include "update/installed_program.hpp"

#include <system_error>

namespace corvella::update {

std::optional<std::filesystem::path> running_program_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !path.is_absolute()) return std::nullopt;
  return path;
}

void complete_install_settings(platform::UpdaterSettings& settings, const std::filesystem::path& running_program) {
  // Each setting is filled on its own: from "/opt/app/tool" an empty folder becomes "/opt/app" and
  // an empty name "tool", while a value already set stays.
  if (settings.install_dir.empty()) settings.install_dir = running_program.parent_path().string();
  if (settings.program_name.empty()) settings.program_name = running_program.filename().string();
}

std::filesystem::path program_to_restart(const platform::UpdaterSettings& settings) {
  if (settings.install_dir.empty() || settings.program_name.empty()) return {};
  return std::filesystem::path(settings.install_dir) / settings.program_name;
}

} // namespace corvella::update
