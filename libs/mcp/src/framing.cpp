#include "mcp/framing.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace corvella::mcp {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
}

LineReader::LineReader(int fd, std::size_t max_line_bytes, int wake_fd)
    : fd_(fd), wake_fd_(wake_fd), max_line_bytes_(max_line_bytes) {}

bool LineReader::fill() {
  if (ended_) return false;
  // Drop consumed bytes before growing the buffer so it never holds more than one line and a chunk.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  const std::size_t old_size = buffer_.size();
  buffer_.resize(old_size + kReadChunk);
  for (;;) {
    if (wake_fd_ >= 0) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        buffer_.resize(old_size);
        read_error_ = std::string("poll failed: ") + std::strerror(errno);
        ended_ = true;
        return false;
      }
      if (fds[1].revents != 0) {
        buffer_.resize(old_size);
        ended_ = true;
        return false;
      }
    }
    const ssize_t n = ::read(fd_, buffer_.data() + old_size, kReadChunk);
    if (n > 0) {
      buffer_.resize(old_size + static_cast<std::size_t>(n));
      return true;
    }
    buffer_.resize(old_size);
    if (n == 0) {
      ended_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    read_error_ = std::string("read failed: ") + std::strerror(errno);
    ended_ = true;
    return false;
  }
}

LineReader::Next LineReader::next() {
  for (;;) {
    const std::size_t newline = buffer_.find('\n', scanned_);
    if (newline != std::string::npos) {
      const bool was_discarding = discarding_;
      std::string line;
      if (!was_discarding) {
        std::size_t end = newline;
        if (end > start_ && buffer_[end - 1] == '\r') --end;
        line.assign(buffer_, start_, end - start_);
      }
      start_ = newline + 1;
      scanned_ = start_;
      discarding_ = false;
      if (was_discarding || line.size() > max_line_bytes_) return {Event::TooLong, {}};
      return {Event::Line, std::move(line)};
    }
    scanned_ = buffer_.size();
    if (discarding_ || buffer_.size() - start_ > max_line_bytes_) {
      // Keep nothing of an oversized line; remember to skip up to its end.
      discarding_ = true;
      buffer_.clear();
      start_ = 0;
      scanned_ = 0;
    }
    if (!fill()) {
      if (discarding_) {
        discarding_ = false;
        return {Event::TooLong, {}};
      }
      if (buffer_.size() > start_) {
        // A last message without its line feed still counts.
        std::string line = buffer_.substr(start_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        buffer_.clear();
        start_ = scanned_ = 0;
        return {Event::Line, std::move(line)};
      }
      if (!read_error_.empty()) {
        std::string error = std::move(read_error_);
        read_error_.clear();
        return {Event::Error, std::move(error)};
      }
      return {Event::End, {}};
    }
  }
}

std::string serialize_message(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Blocks SIGPIPE in the calling thread for the lifetime of the guard, and swallows a SIGPIPE that a
// write to a closed pipe raised meanwhile. No process-wide signal handler is installed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_set_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_set_, nullptr);
  }
  void note_raised() { raised_ = true; }

 private:
  sigset_t pipe_set_{};
  sigset_t old_set_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

} // namespace

Result<void, McpError> MessageWriter::write(const Json& message) {
  return write_text(serialize_message(message));
}

Result<void, McpError> MessageWriter::write_text(std::string text) {
  text.push_back('\n');
  std::lock_guard lock(mutex_);
  if (broken_) return fail(McpError{McpError::Kind::Closed, "the peer closed its input", {}});
  SigpipeGuard guard;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    broken_ = true;
    if (errno == EPIPE) {
      guard.note_raised();
      return fail(McpError{McpError::Kind::Closed, "the peer closed its input", {}});
    }
    return fail(McpError{McpError::Kind::Io, std::string("write failed: ") + std::strerror(errno), {}});
  }
  return {};
}

} // namespace corvella::mcp
