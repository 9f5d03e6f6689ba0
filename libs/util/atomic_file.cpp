#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "util/random.hpp"
#include "util/text.hpp"

namespace corvella {

namespace {

std::string system_error_text(int code) {
  return std::strerror(code);
}

// Closes the descriptor and removes the temporary file unless the rename took it over.
class TempFile {
 public:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes the descriptor; false with errno set when closing reported a failure.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void mark_renamed() { renamed_ = true; }

 private:
  std::filesystem::path path_;
  int fd_;
  bool renamed_ = false;
};

} // namespace

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::error_code(errno, std::generic_category()));
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const std::error_code error(errno, std::generic_category());
      ::close(fd);
      return fail(error);
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

void ignore_file_size_signal() {
  std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Every writer here makes sure of it before its first write, so that no caller can forget it: with
// the signal's default action a write past RLIMIT_FSIZE ends the whole process instead of failing with
// EFBIG. A handler the program installed itself is left alone.
void ensure_file_size_limit_fails_writes() {
  struct sigaction current {};
  if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == SIG_DFL) {
    ignore_file_size_signal();
  }
}

} // namespace

Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  const auto error_of = [](int code) { return std::error_code(code, std::generic_category()); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(error_of(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(error_of(code));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(error_of(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    return fail(error_of(EFBIG));
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(error_of(code));
    }
    if (static_cast<std::size_t>(got) > limit - text.size()) {
      ::close(fd);
      return fail(error_of(EFBIG));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

Result<FileWritten, FileWriteError> write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                          mode_t mode, const std::function<void()>& before_rename) {
  ensure_file_size_limit_fails_writes();
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  int fd = -1;
  std::filesystem::path temp_path;
  // A fresh name for every write, so two writers never share a temporary file.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp_path = folder / ("." + target.filename().string() + ".tmp-" + uuid_v4());
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fail(FileWriteError{system_error_text(errno)});
  }
  if (fd < 0) return fail(FileWriteError{system_error_text(EEXIST)});
  TempFile temp(temp_path, fd);

  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(temp.fd(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(FileWriteError{system_error_text(errno)});
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(temp.fd()) != 0) return fail(FileWriteError{system_error_text(errno)});
  if (!temp.close()) return fail(FileWriteError{system_error_text(errno)});

  if (before_rename) before_rename();

  if (::rename(temp.path().c_str(), target.c_str()) != 0) return fail(FileWriteError{system_error_text(errno)});
  temp.mark_renamed();

  // Make the rename itself durable; a failure here no longer affects what readers see.
  FileWritten outcome;
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    outcome.folder_flush_error = system_error_text(errno);
  } else {
    if (::fsync(dir_fd) != 0) outcome.folder_flush_error = system_error_text(errno);
    ::close(dir_fd);
  }
  return outcome;
}

Result<std::filesystem::path, std::error_code> part_path(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  const std::filesystem::path name = target.filename();
  if (folder.empty() || name.empty() || name == "." || name == "..") {
    return fail(std::make_error_code(std::errc::invalid_argument));
  }
  // The chosen name is shortened (at a character's end) so that the whole partial name stays within
  // the file system's 255 bytes: every name that may be chosen has a partial file beside it.
  std::string suffix(1, '.');
  suffix += uuid_v4();
  suffix += ".part";
  const std::string shown = decode_utf8_lossy(name.native());
  const std::size_t room = kMaxFileNameBytes - 1 - suffix.size();
  std::size_t kept = 0;
  while (kept < shown.size()) {
    const std::size_t next = kept + decode_utf8_char(shown, kept).length;
    if (next > room) break;
    kept = next;
  }
  std::string part_name(1, '.');
  part_name.append(shown, 0, kept);
  part_name += suffix;
  return folder / part_name;
}

Result<PartFile, std::error_code> PartFile::create(const std::filesystem::path& target) {
  ensure_file_size_limit_fails_writes();
  auto part = TRY(part_path(target));
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::error_code(errno, std::generic_category()));
  return PartFile(std::move(part), target, fd);
}

PartFile::PartFile(std::filesystem::path part, std::filesystem::path target, int fd)
    : part_(std::move(part)), target_(std::move(target)), fd_(fd) {}

PartFile::PartFile(PartFile&& other) noexcept
    : part_(std::move(other.part_)),
      target_(std::move(other.target_)),
      fd_(other.fd_),
      done_(other.done_),
      size_(other.size_) {
  other.fd_ = -1;
  other.done_ = true;
}

PartFile::~PartFile() {
  if (!done_) discard();
}

Result<void, std::error_code> PartFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail(std::make_error_code(std::errc::bad_file_descriptor));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(std::error_code(errno, std::generic_category()));
    if (written == 0) return fail(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(written));
    size_ += static_cast<std::uint64_t>(written);
  }
  return {};
}

Result<void, std::error_code> PartFile::finish_writing() {
  if (fd_ < 0) return {};
  if (::fsync(fd_) != 0) return fail(std::error_code(errno, std::generic_category()));
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(std::error_code(errno, std::generic_category()));
  return {};
}

Result<void, std::error_code> PartFile::commit() {
  TRY(finish_writing());
  if (::rename(part_.c_str(), target_.c_str()) != 0) return fail(std::error_code(errno, std::generic_category()));
  done_ = true;
  return {};
}

Result<void, std::error_code> PartFile::commit_as_new(const std::filesystem::path& name) {
  TRY(finish_writing());
  // The name is taken only when it is free, in one step: a rival that took it a moment earlier makes
  // this fail with EEXIST instead of being replaced. A file system without that kind of rename gets a
  // hard link, which is just as exclusive.
  if (::renameat2(AT_FDCWD, part_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
    done_ = true;
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) return fail(std::error_code(errno, std::generic_category()));
  if (::link(part_.c_str(), name.c_str()) != 0) return fail(std::error_code(errno, std::generic_category()));
  done_ = true;
  if (::unlink(part_.c_str()) != 0 && errno != ENOENT) {
    spdlog::warn("[FILES] a partial file could not be removed: {}",
                 to_lower_ascii(std::error_code(errno, std::generic_category()).message()));
  }
  return {};
}

void PartFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  done_ = true;
  if (::unlink(part_.c_str()) != 0 && errno != ENOENT) {
    spdlog::warn("[FILES] a partial file could not be removed: {}",
                 to_lower_ascii(std::error_code(errno, std::generic_category()).message()));
  }
}

} // namespace corvella
