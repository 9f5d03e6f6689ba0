#pragma once

// The release archive on its way in: a file of its own beside the installation (made as
// ".<folder>.download-XXXXXX" in the installation's parent, where the new folder is unpacked too, and
// unlinked at once), written piece by piece as the download arrives and never larger than the limit an
// update may have. The signature is checked from this open file and the archive read from the same
// descriptor, so no download is ever held in memory whole, none can fill the disk beyond the limit, and
// no file put in its place by name between the check and the unpacking can be read instead. Having no
// name, it leaves nothing behind, whatever the outcome.
//
//   auto file = TRY(ArchiveDownloadFile::create_beside(install_dir, kDownloadLimit));
//   TRY(file.append(piece));   // for every piece as it arrives
//   TRY(verify_minisign_open_file(key, signature, file.fd()));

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

  // The open file, for reading it back by position (pread); it stays owned by this object.
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  ArchiveDownloadFile(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) {}
  DownloadFileError too_large() const;

  int fd_ = -1;
  std::uint64_t limit_ = 0;
  std::uint64_t size_ = 0;
};

} // namespace corvella::update
