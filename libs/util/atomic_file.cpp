#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "util/random.hpp"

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

} // namespace corvella
