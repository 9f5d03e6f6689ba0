#pragma once

// Where the installed program lives. The installation folder defaults to the running program's folder
// and the program keeps its file name; after an update replaced the folder, the program to start is
// the new file at that same place, while "/proc/self/exe" still names the old, deleted one.

#include <filesystem>
#include <optional>

#include "platform/shell_context.hpp"

namespace corvella::update {

// The running program's path as the system names it; read it at start-up, before an update can
// replace the file. Absent when the system does not say.
std::optional<std::filesystem::path> running_program_path();

// Fills an empty installation folder and program name from the running program's path.
void complete_install_settings(platform::UpdaterSettings& settings, const std::filesystem::path& running_program);

// The program a restart starts: the one in the installation folder (the newly installed one after an
// update); empty when the settings name no installation.
std::filesystem::path program_to_restart(const platform::UpdaterSettings& settings);

} // namespace corvella::update
