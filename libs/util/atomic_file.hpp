#pragma once

// Whole files of the per-user settings: read in one piece, and replaced so that a reader, or the next
// start after a crash, sees either the old content or the new one, never a mix: the text goes to a new
// file in the same folder, is flushed to disk, and is then renamed over the target. Downloads use the
// same idea for a file that arrives in pieces (PartFile): nothing takes the target's name before the
// whole file is on disk.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/result.hpp"

namespace corvella {

// The longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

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

// ".<file name>.<random UUID>.part" in the target's folder (the name made valid UTF-8, and shortened at a
// character's end so that the whole stays within kMaxFileNameBytes); EINVAL when the target has no
// folder or no file name.
Result<std::filesystem::path, std::error_code> part_path(const std::filesystem::path& target);

// A file that arrives in pieces (a download): the bytes go into a hidden partial file beside the
// target, created exclusively, and only a complete file, synced to the disk, takes the target's name.
// Whatever fails on the way, or when the owner gives up, the partial file is removed.
class PartFile {
 public:
  // Creates the partial file for `target` exclusively (mode 0666 before the umask).
  static Result<PartFile, std::error_code> create(const std::filesystem::path& target);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  ~PartFile();

  // Writes the whole chunk; EIO when a write accepts nothing.
  Result<void, std::error_code> write(std::string_view bytes);
  // Syncs the data to the disk, closes, and renames over the target (replacing it in one step).
  Result<void, std::error_code> commit();
  // Syncs and closes, then gives the file the name `name` only when no entry of that name exists
  // (EEXIST otherwise, and the partial file stays for the next name). Nothing is ever replaced.
  Result<void, std::error_code> commit_as_new(const std::filesystem::path& name);
  // Bytes written so far.
  std::uint64_t size() const { return size_; }

  const std::filesystem::path& path() const { return part_; }

 private:
  PartFile(std::filesystem::path part, std::filesystem::path target, int fd);
  Result<void, std::error_code> finish_writing();
  void discard();

  std::filesystem::path part_;
  std::filesystem::path target_;
  int fd_ = -1;
  bool done_ = false;
  std::uint64_t size_ = 0;
};

} // namespace corvella
