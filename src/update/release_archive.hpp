#pragma once

// The release archive: a gzip-compressed tar file whose members are the contents of the installation
// folder (the program, the connector and whatever ships beside them), with paths relative to that
// folder. Reading it checks every member before anything is written anywhere: a member may be a
// regular file, a folder or a symbolic link; its path must be relative and must not climb out with
// ".."; a link's target must be relative and stay inside the folder. Hard links, devices and other
// kinds are refused, and so is a path that appears twice.
//
//   auto entries = TRY(read_release_archive(downloaded_bytes));

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace corvella::update {

enum class ArchiveEntryKind { File, Directory, Symlink };

struct ArchiveEntry {
  ArchiveEntryKind kind = ArchiveEntryKind::File;
  // Relative, '/'-separated, without "." parts or a trailing '/'; never empty.
  std::string path;
  std::string link_target; // Symlink only
  unsigned mode = 0644;    // permission bits only (set-id and sticky bits are dropped)
  std::string data;        // File only
};

// What is wrong with an archive: the text names the first problem.
struct ArchiveError {
  std::string message;
};

// The checked members in archive order; fails naming the first problem (the updater shows the text as
// it is).
Result<std::vector<ArchiveEntry>, ArchiveError> read_release_archive(std::string_view gzip_bytes);
// The same, with the compressed bytes read from `file` in pieces.
Result<std::vector<ArchiveEntry>, ArchiveError> read_release_archive_file(const std::filesystem::path& file);

// The member path in its clean form, or a failure when it is absolute, climbs out or is empty. A path
// that names the folder itself ("./") comes back empty.
Result<std::string, ArchiveError> clean_member_path(std::string_view path);

} // namespace corvella::update
