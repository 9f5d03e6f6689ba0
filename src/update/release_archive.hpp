#pragma once

// The release archive: a gzip-compressed tar file whose members are the contents of the installation
// folder (the program, the connector and whatever ships beside them), with paths relative to that
// folder. Each member's header is checked before the member is handed on: a member may be a regular
// file, a folder or a symbolic link; its path must be relative and must not climb out with ".."; a
// link's target must be relative and stay inside the folder. Hard links, devices and other kinds are
// refused, and so is a path that appears twice. Unpacking stops with an error as soon as the unpacked
// bytes pass the size limit (a member announcing more than is left of it before any of its bytes) or
// the members pass the count limit, so an archive that unpacks to far more than it weighs (a "bomb")
// can exhaust neither memory nor the disk. Modes keep the archive's permission bits without group and
// other write: no member is left writable by anyone else.
//
// The updater unpacks as it reads (unpack_release_archive_open_file): a member's content goes on in
// pieces of at most 64 KiB and is never held, so memory stays far below the unpack limit whatever the
// archive holds. read_release_archive holds every member with its content (for small archives).
//
//   auto entries = TRY(read_release_archive(small_archive_bytes));

#include <cstddef>
#include <cstdint>
#include <functional>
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
  unsigned mode = 0644;    // permission bits only (set-id, sticky and group/other write bits are dropped)
  std::string data;        // File only
};

// What is wrong with an archive: the text names the first problem.
struct ArchiveError {
  std::string message;
};

// 1 GiB unpacked: several times any real release, and a bound on the disk unpacking one may take.
inline constexpr std::uint64_t kUnpackedLimit = 1024ull * 1024 * 1024;
// Members of one archive: far more than a release ships.
inline constexpr std::size_t kMemberLimit = 100000;

struct ArchiveLimits {
  std::uint64_t unpacked_bytes = kUnpackedLimit; // the whole tar stream once decompressed
  std::size_t members = kMemberLimit;            // files, folders and links
};

// The checked members in archive order, each with its content; fails naming the first problem (the
// updater shows the text as it is, escaped).
Result<std::vector<ArchiveEntry>, ArchiveError> read_release_archive(std::string_view gzip_bytes,
                                                                     const ArchiveLimits& limits = {});

// Takes the checked members one by one as they are unpacked: `member` with a member's header (`data`
// left empty), then, for a file, `content` with its bytes in pieces as they are decompressed, then
// `member_end`. A failure of the receiver ends the reading with its text.
struct MemberReceiver {
  std::function<Result<void, ArchiveError>(const ArchiveEntry& header)> member;
  std::function<Result<void, ArchiveError>(std::string_view piece)> content;
  std::function<Result<void, ArchiveError>()> member_end;
};

// Unpacks the archive read in pieces from the start of the open file `fd` (by position, so it is
// exactly the file whose signature was checked) into the receiver; fails naming the first problem.
Result<void, ArchiveError> unpack_release_archive_open_file(int fd, const MemberReceiver& receiver,
                                                            const ArchiveLimits& limits = {});

// The member path in its clean form, or a failure when it is absolute, climbs out or is empty. A path
// that names the folder itself ("./") comes back empty.
Result<std::string, ArchiveError> clean_member_path(std::string_view path);

} // namespace corvella::update
