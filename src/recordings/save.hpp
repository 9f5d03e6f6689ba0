#pragma once

// Saving a downloaded recording: the body goes, chunk by chunk, into a hidden partial file beside the
// chosen file, created exclusively; only a complete file, synced to the disk, is renamed over the chosen
// one. Whatever fails on the way, the partial file is removed and the chosen file stays as it was.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "errors/app_error.hpp"

namespace corvella::recordings {

// File "the recording could not be saved there".
AppError not_saved();

// The longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// ".<file name>.<random UUID>.part" in the target's folder (the name made valid UTF-8, and shortened at a
// character's end so that the whole stays within kMaxFileNameBytes); not_saved when the target has no
// folder or no file name.
AppResult<std::filesystem::path> part_path(const std::filesystem::path& target);

// One partial file on its way to the target. Removes itself unless committed.
class PartFile {
 public:
  // Creates the partial file for `target` exclusively (mode 0666 before the umask); not_saved on failure.
  static AppResult<PartFile> create(const std::filesystem::path& target);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  ~PartFile();

  // Writes the whole chunk; not_saved when a write fails or accepts nothing.
  AppResult<void> write(std::string_view bytes);
  // Syncs the data to the disk, closes, and renames over the target (replacing it in one step).
  AppResult<void> commit();

  const std::filesystem::path& path() const { return part_; }

 private:
  PartFile(std::filesystem::path part, std::filesystem::path target, int fd);
  void discard();

  std::filesystem::path part_;
  std::filesystem::path target_;
  int fd_ = -1;
  bool done_ = false;
};

} // namespace corvella::recordings
