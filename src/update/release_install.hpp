#pragma once

// Installs a checked release archive by replacing the installation folder as a whole. The members are
// written into a new folder beside the installation (".<name>.update-XXXXXX" in the same parent) as
// they are unpacked, the new folder must hold the program, and then the two folders are swapped with
// one atomic exchange
// (renameat2 with RENAME_EXCHANGE). Until that exchange nothing of the installation has changed, so a
// failure or an end of the program at any point leaves a runnable installation: the old one before the
// exchange, the new one after it. A file system that cannot exchange two folders is refused rather
// than served with two renames, between which no program would be there. After the exchange the old
// installation is removed; what an interrupted update leaves beside the installation (staging folder,
// previous installation, download) is removed at the next start or update. A running program keeps
// running from its old, now deleted files until it is restarted.
//
// The new folder is written relative to open folders, one name at a time, never following a link
// (openat with O_NOFOLLOW, files created new with O_EXCL, modes set with fchmod on what was opened): a
// link planted in it before or while it is written sends no member elsewhere and changes no other
// folder's mode; the installation then fails, unchanged.
//
// An installation folder that is a symbolic link stays one: the folder it leads to is replaced.
//
// Only a folder that is an installation of its own is ever replaced: it must hold the marker file
// below. The running program's folder could as well be a shared one (/usr/bin, a build folder), and
// replacing that would delete everything else in it. The new folder gets the marker too, so the next
// update finds it whether or not the archive carries one.
//
//   TRY(install_release_archive(checked_archive_fd, {}, {"/opt/corvella", "corvella"}));

#include <filesystem>
#include <functional>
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

// What the installation does to the disk, for tests: the folder exchange (0, or the errno of its
// failure; renameat2 when empty) and a call after each step that changed the disk ("created": the
// empty new folder; "staged"; "exchanged"), where a test can end the process to show what such an end
// leaves, or plant something in the new folder.
struct InstallSeams {
  std::function<int(const std::filesystem::path& first, const std::filesystem::path& second)> exchange;
  std::function<void(std::string_view step)> after_step;
};

// Unpacks the archive in the open file `fd` (see unpack_release_archive_open_file) straight into the
// new folder and installs it. Fails naming the step that failed, or the archive's first fault (the
// updater shows the text as it is); the installation folder is unchanged then and no staging folder is
// left behind.
Result<void, InstallError> install_release_archive(int fd, const ArchiveLimits& limits, const InstallTarget& target,
                                                   const InstallSeams& seams = {});
// The same with members already read (read_release_archive).
Result<void, InstallError> install_release(const std::vector<ArchiveEntry>& entries, const InstallTarget& target,
                                           const InstallSeams& seams = {});

// Removes what an interrupted update left beside the installation folder (or beside the folder it
// leads to): staging folders, a previous installation, downloads. Only in a folder that is an
// installation of its own (see the marker above); nothing happens otherwise.
void remove_update_leftovers(const std::filesystem::path& install_dir);

} // namespace corvella::update
