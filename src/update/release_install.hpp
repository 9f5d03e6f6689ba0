#pragma once

// Installs a checked release archive by replacing the installation folder as a whole. The members are
// written into a new folder beside the installation (".<name>.update-XXXXXX" in the same parent), the
// new folder must hold the program, and then the two folders are swapped with one atomic rename. Until
// that rename nothing of the installation has changed, so a failure at any point leaves the old
// installation runnable; after it, the old one is removed. A running program keeps running from its
// old, now deleted files until it is restarted.
//
// Only a folder that is an installation of its own is ever replaced: it must hold the marker file
// below. The running program's folder could as well be a shared one (/usr/bin, a build folder), and
// replacing that would delete everything else in it. The new folder gets the marker too, so the next
// update finds it whether or not the archive carries one.
//
//   TRY(install_release(entries, {"/opt/corvella", "corvella"}));

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "update/release_archive.hpp"
#include "util/result.hpp"

namespace corvella::update {

// The file that marks a folder as a Corvella installation of its own.
inline constexpr std::string_view kInstallationMarker = ".corvella-installation";

struct InstallTarget {
  std::filesystem::path install_dir; // absolute; the folder that is replaced
  std::string program_name;          // must be an executable file at the top of the new folder
};

// What stopped an installation: the text names the step and the cause.
struct InstallError {
  std::string message;
};

// Fails naming the step that failed (the updater shows the text as it is); the installation folder is
// unchanged then and no staging folder is left behind.
Result<void, InstallError> install_release(const std::vector<ArchiveEntry>& entries, const InstallTarget& target);

} // namespace corvella::update
