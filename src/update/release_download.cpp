/*
 * Keeps a download in a nameless file on disk, bounded by a byte limit. The file is reachable only
 * through the descriptor opened at creation, so that descriptor moves with the object and its
 * closing ends the file. Appends continue at the descriptor's own offset, which reading by
 * position leaves alone.
 */
#include "update/release_download.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvella::update {

namespace fs = std::filesystem;

Result<ArchiveDownloadFile, DownloadFileError> ArchiveDownloadFile::create_beside(const fs::path& install_dir,
                                                                                  std::uint64_t limit) {
  // A trailing slash is refused too: "/opt/app/" has no filename, and its parent_path is the
  // folder itself.
  if (!install_dir.is_absolute() || !install_dir.has_filename()) {
    return fail(
        DownloadFileError{"the installation folder " + install_dir.string() + " is not an absolute folder path"});
  }
  std::string pattern =
      (install_dir.parent_path() / ("." + install_dir.filename().string() + ".download-XXXXXX")).string();
  // mkostemp writes the chosen name into pattern, which the unlink below relies on.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail(
        DownloadFileError{"cannot prepare the download beside " + install_dir.string() + ": " + std::strerror(errno)});
  }
  // The name was only needed to make the file in the right place: without it nothing can be put in
  // the file's place, and nothing stays behind when the program ends mid-download.
  ::unlink(pattern.c_str());
  return ArchiveDownloadFile(fd, limit);
}

ArchiveDownloadFile::ArchiveDownloadFile(ArchiveDownloadFile&& other) noexcept
    : fd_(other.fd_), limit_(other.limit_), size_(other.size_) {
  // With -1 here, the moved-from object's destructor closes nothing.
  other.fd_ = -1;
}

ArchiveDownloadFile::~ArchiveDownloadFile() {
  if (fd_ >= 0) ::close(fd_);
}

DownloadFileError ArchiveDownloadFile::too_large() const {
  return DownloadFileError{"the release archive is larger than " + std::to_string(limit_) +
                           " bytes, the most an update may have"};
}

Result<void, DownloadFileError> ArchiveDownloadFile::check_announced(std::uint64_t length) const {
  if (length > limit_) return fail(too_large());
  return {};
}

Result<void, DownloadFileError> ArchiveDownloadFile::append(std::string_view piece) {
  // size_ never exceeds limit_, so the subtraction cannot wrap: at limit 100 and size 90, 10 bytes
  // fit and 11 are refused.
  if (piece.size() > limit_ - size_) return fail(too_large());
  while (!piece.empty()) {
    const ssize_t written = ::write(fd_, piece.data(), piece.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(DownloadFileError{std::string("cannot keep the download: ") + std::strerror(errno)});
    }
    // Counted per write, so size_ stays right after a short write or a later failure.
    size_ += static_cast<std::uint64_t>(written);
    piece.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

} // namespace corvella::update
