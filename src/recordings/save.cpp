#include "recordings/save.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <spdlog/spdlog.h>

#include "util/random.hpp"
#include "util/text.hpp"

namespace corvella::recordings {

AppError not_saved() {
  return AppError::file("the recording could not be saved there");
}

AppResult<std::filesystem::path> part_path(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  const std::filesystem::path name = target.filename();
  if (folder.empty() || name.empty() || name == "." || name == "..") return fail(not_saved());
  // The chosen name is shortened (at a character's end) so that the whole partial name stays within
  // the file system's 255 bytes: a name the person may choose always has a partial file beside it.
  const std::string suffix = "." + uuid_v4() + ".part";
  const std::string shown = decode_utf8_lossy(name.native());
  const std::size_t room = kMaxFileNameBytes - 1 - suffix.size();
  std::size_t kept = 0;
  while (kept < shown.size()) {
    const std::size_t next = kept + decode_utf8_char(shown, kept).length;
    if (next > room) break;
    kept = next;
  }
  return folder / ("." + shown.substr(0, kept) + suffix);
}

AppResult<PartFile> PartFile::create(const std::filesystem::path& target) {
  auto part = TRY(part_path(target));
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(not_saved());
  return PartFile(std::move(part), target, fd);
}

PartFile::PartFile(std::filesystem::path part, std::filesystem::path target, int fd)
    : part_(std::move(part)), target_(std::move(target)), fd_(fd) {}

PartFile::PartFile(PartFile&& other) noexcept
    : part_(std::move(other.part_)), target_(std::move(other.target_)), fd_(other.fd_), done_(other.done_) {
  other.fd_ = -1;
  other.done_ = true;
}

PartFile::~PartFile() {
  if (!done_) discard();
}

AppResult<void> PartFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(not_saved());
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

AppResult<void> PartFile::commit() {
  if (::fsync(fd_) != 0) return fail(not_saved());
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(not_saved());
  if (::rename(part_.c_str(), target_.c_str()) != 0) return fail(not_saved());
  done_ = true;
  return {};
}

void PartFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  done_ = true;
  if (::unlink(part_.c_str()) != 0 && errno != ENOENT) {
    spdlog::warn("[RECORDINGS] download -> our partial file could not be removed: {}",
                 to_lower_ascii(std::error_code(errno, std::generic_category()).message()));
  }
}

} // namespace corvella::recordings
