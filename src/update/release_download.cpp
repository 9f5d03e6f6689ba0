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
  if (!install_dir.is_absolute() || !install_dir.has_filename()) {
    return fail(
        DownloadFileError{"the installation folder " + install_dir.string() + " is not an absolute folder path"});
  }
  std::string pattern =
      (install_dir.parent_path() / ("." + install_dir.filename().string() + ".download-XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return fail(
        DownloadFileError{"cannot prepare the download beside " + install_dir.string() + ": " + std::strerror(errno)});
  }
  return ArchiveDownloadFile(fs::path(pattern), fd, limit);
}

ArchiveDownloadFile::ArchiveDownloadFile(ArchiveDownloadFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), limit_(other.limit_), size_(other.size_) {
  other.path_.clear();
  other.fd_ = -1;
}

ArchiveDownloadFile::~ArchiveDownloadFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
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
  if (piece.size() > limit_ - size_) return fail(too_large());
  while (!piece.empty()) {
    const ssize_t written = ::write(fd_, piece.data(), piece.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(DownloadFileError{"cannot keep the download in " + path_.string() + ": " + std::strerror(errno)});
    }
    size_ += static_cast<std::uint64_t>(written);
    piece.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

} // namespace corvella::update
