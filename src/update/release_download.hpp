#pragma once

// The release archive on its way in: a file of its own beside the installation
// (".<folder>.download-XXXXXX" in the installation's parent, where the new folder is unpacked too),
// written piece by piece as the download arrives and never larger than the limit an update may have.
// The signature is checked from this file and the archive read from it, so no download is ever held in
// memory whole, and none can fill the disk beyond the limit. The file is removed when this ends,
// whatever the outcome.
//
//   auto file = TRY(ArchiveDownloadFile::create_beside(install_dir, kDownloadLimit));
//   TRY(file.append(piece));   // for every piece as it arrives
//   TRY(verify_minisign_file(key, signature, file.path()));

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvella::update {

// 512 MiB: far above any real release, and small enough that a download can neither exhaust the disk
// nor make reading the archive exhaust memory.
inline constexpr std::uint64_t kDownloadLimit = 512ull * 1024 * 1024;

// Why the download could not be kept: the text names the cause.
struct DownloadFileError {
  std::string message;
};

class ArchiveDownloadFile {
 public:
  // An empty file beside `install_dir` (an absolute folder path) that takes at most `limit` bytes.
  static Result<ArchiveDownloadFile, DownloadFileError> create_beside(const std::filesystem::path& install_dir,
                                                                      std::uint64_t limit);

  ArchiveDownloadFile(ArchiveDownloadFile&& other) noexcept;
  ArchiveDownloadFile& operator=(ArchiveDownloadFile&&) = delete;
  ArchiveDownloadFile(const ArchiveDownloadFile&) = delete;
  ArchiveDownloadFile& operator=(const ArchiveDownloadFile&) = delete;
  ~ArchiveDownloadFile();

  // Fails, before anything is received, when the size the server announced is beyond the limit.
  Result<void, DownloadFileError> check_announced(std::uint64_t length) const;
  // Adds the piece; fails when it would take the file beyond the limit (nothing of it is written then)
  // or when it cannot be written.
  Result<void, DownloadFileError> append(std::string_view piece);

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  ArchiveDownloadFile(std::filesystem::path path, int fd, std::uint64_t limit)
      : path_(std::move(path)), fd_(fd), limit_(limit) {}
  DownloadFileError too_large() const;

  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t limit_ = 0;
  std::uint64_t size_ = 0;
};

} // namespace corvella::update
