#pragma once

// Whole files of the per-user settings: read in one piece, and replaced so that a reader, or the next
// start after a crash, sees either the old content or the new one, never a mix: the text goes to a new
// file in the same folder, is flushed to disk, and is then renamed over the target.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/result.hpp"

namespace corvella {

// The file's whole content; the error is the system's (ENOENT for a missing file).
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// The whole content of a file that must be an ordinary file of at most `limit` bytes, read without
// ever blocking or running away: the last component is not followed when it is a link (ELOOP), the
// open does not wait for a FIFO's writer, a folder is refused (EISDIR), as is anything else but a regular file
// (EINVAL), and a file
// longer than `limit`, also one that grows while read, is refused (EFBIG).
Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// Makes a write past the process's file-size limit (RLIMIT_FSIZE) fail with EFBIG instead of ending the
// process with SIGXFSZ, so the writer reports it and its temporary file is removed. A program calls it
// once at start, before it writes files.
void ignore_file_size_signal();

// Why a file could not be replaced: the system's description of the failure.
struct FileWriteError {
  std::string message;
};

// What a completed replacement could not do: after the rename the folder is flushed too, so the rename
// itself survives a crash. When that flush fails the new content is already what readers see, so the
// write still succeeds and says so here.
struct FileWritten {
  std::optional<std::string> folder_flush_error; // the system's description; none when flushed
};

// `mode` is the new file's permission bits
// (before the process's file-creation mask). `before_rename` runs after the new content is on disk and
// before the rename; tests use it to stop the process at that point. Every call writes a temporary file
// of its own (a hidden name beginning with "." and ending in ".tmp-<random>"), so concurrent writers of
// one target never share one, and a failed write removes its temporary file.
Result<FileWritten, FileWriteError> write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                          mode_t mode = 0666,
                                                          const std::function<void()>& before_rename = {});

} // namespace corvella
