/*
 * Cuts the bytes from a file descriptor into messages that end in a line feed, and writes messages
 * out in the same form. LineReader::next searches its buffer for a line feed and calls fill for
 * more bytes when there is none. A line over the limit is dropped, but MessageIdScanner picks its
 * request id out of the raw bytes so that the caller can still name it. The reader takes no lock,
 * so its calls must not overlap; MessageWriter puts its callers in sequence with a mutex.
 */
#include "mcp/framing.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace corvella::mcp {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
}

LineReader::LineReader(int fd, std::size_t max_line_bytes, int wake_fd)
    : fd_(fd), wake_fd_(wake_fd), max_line_bytes_(max_line_bytes) {}

// A line may arrive in pieces cut anywhere, even inside a string or an escape, because the parsing
// state lives in the members.
void MessageIdScanner::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (id_ || gave_up_) return;
    step(c);
  }
}

// A number has no closing mark of its own, so one that runs up to the end of the line is taken
// here. A string cut off before its closing quote yields no id.
void MessageIdScanner::finish() {
  if (!id_ && !gave_up_ && in_value_ && number_) id_ = value_;
}

void MessageIdScanner::record(char c) {
  if (in_key_) {
    // Eight characters are enough to tell `id` from a longer key, so a huge key takes no memory.
    if (key_.size() < 8) key_.push_back(c);
  } else if (in_value_) {
    if (value_.size() >= 64) gave_up_ = true;
    value_.push_back(c);
  }
}

// Follows just enough JSON to find the key `id` of the outermost object. In
// {"params":{"id":1},"id":7} the inner key stands at depth 2 and is passed over; back at depth 1
// the comma makes the next string a key, the colon finds it equal to `id`, and 7 is collected
// until the closing brace ends it. A string id keeps its quotes, so "7" and 7 stay different.
void MessageIdScanner::step(char c) {
  if (in_value_ && number_) {
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
      record(c);
    } else {
      id_ = value_;
    }
    return;
  }
  if (in_string_) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
      if (in_value_) {
        value_.push_back('"');
        id_ = value_;
      } else if (in_key_) {
        in_key_ = false;
        after_key_ = true;
      }
      return;
    }
    record(c);
    return;
  }
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
      return;
    case '"':
      in_string_ = true;
      if (awaiting_value_) {
        awaiting_value_ = false;
        in_value_ = true;
        value_.assign(1, '"');
      } else if (depth_ == 1 && expecting_key_) {
        expecting_key_ = false;
        in_key_ = true;
        key_.clear();
      }
      return;
    case ':':
      if (depth_ == 1 && after_key_) awaiting_value_ = key_ == "id";
      after_key_ = false;
      return;
    case ',':
      if (depth_ == 1) expecting_key_ = true;
      awaiting_value_ = false;
      return;
    case '{':
    case '[':
      awaiting_value_ = false;
      ++depth_;
      if (depth_ == 1) expecting_key_ = c == '{';
      return;
    case '}':
    case ']':
      --depth_;
      return;
    default:
      if (awaiting_value_ && ((c >= '0' && c <= '9') || c == '-')) {
        in_value_ = true;
        number_ = true;
        value_.assign(1, c);
      }
      awaiting_value_ = false;
      return;
  }
}

LineReader::Fill LineReader::fill(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (ended_) return Fill::Ended;
  // Drop consumed bytes before growing the buffer so it never holds more than one line and a chunk.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  const std::size_t old_size = buffer_.size();
  if (buffer_.capacity() < old_size + kReadChunk) {
    // Grown by hand, not by the string's own doubling, so that it never holds more than the longest line
    // and one read.
    // Once doubling would reach the limit, the last size it can need is taken at once, so the longest
    // line is never copied.
    const std::size_t doubled = 2 * buffer_.capacity();
    // With a limit of 1048576, a capacity of 524288 that runs out doubles to the limit, so 1048576
    // + 65536 = 1114112 bytes are reserved at once.
    std::string grown;
    grown.reserve(std::max(old_size + kReadChunk, doubled >= max_line_bytes_ ? max_line_bytes_ + kReadChunk : doubled));
    grown.append(buffer_);
    buffer_.swap(grown);
  }
  buffer_.resize(old_size + kReadChunk);
  for (;;) {
    // Without a wake descriptor there is no poll: the deadline is not looked at and the read
    // itself does the waiting.
    if (wake_fd_ >= 0) {
      int timeout_ms = -1;
      if (deadline) {
        const auto left = *deadline - std::chrono::steady_clock::now();
        // Rounded up, so that a wait never ends just short of its deadline and spins; a far deadline
        // waits as long as poll can, and is looked at again then.
        const std::int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeout_ms = static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max()));
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout_ms);
      if (ready < 0) {
        // The time left is worked out again from the deadline, so signals do not lengthen the
        // wait.
        if (errno == EINTR) continue;
        buffer_.resize(old_size);
        read_error_ = std::string("poll failed: ") + std::strerror(errno);
        ended_ = true;
        return Fill::Ended;
      }
      // Input goes first when both descriptors are ready. The wake descriptor is not drained here,
      // so it stays readable until its owner empties it.
      if (ready == 0 || (fds[1].revents != 0 && fds[0].revents == 0)) {
        buffer_.resize(old_size);
        return Fill::Paused;
      }
    }
    const ssize_t n = ::read(fd_, buffer_.data() + old_size, kReadChunk);
    if (n > 0) {
      buffer_.resize(old_size + static_cast<std::size_t>(n));
      return Fill::Bytes;
    }
    buffer_.resize(old_size);
    if (n == 0) {
      ended_ = true;
      return Fill::Ended;
    }
    if (errno == EINTR) continue;
    read_error_ = std::string("read failed: ") + std::strerror(errno);
    ended_ = true;
    return Fill::Ended;
  }
}

// Gives back one event per call. Paused leaves a partial line and the search position in place, so
// the next call carries on from there.
LineReader::Next LineReader::next(std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    const std::size_t newline = buffer_.find('\n', scanned_);
    if (discarding_) {
      // Inside an oversized line: look for its id, keep nothing of it, report it once.
      const bool line_over = newline != std::string::npos;
      const std::size_t end = line_over ? newline : buffer_.size();
      if (!reported_) id_scanner_.feed(std::string_view(buffer_).substr(start_, end - start_));
      if (line_over) {
        start_ = scanned_ = newline + 1;
        discarding_ = false;
        id_scanner_.finish();
      } else {
        buffer_.clear();
        start_ = scanned_ = 0;
      }
      // Reported as soon as the id is known, which may be long before the line ends; without an id
      // the report waits for the end of the line and carries an empty text.
      if (!reported_ && (line_over || id_scanner_.id())) {
        reported_ = true;
        return {Event::TooLong, id_scanner_.id().value_or(std::string())};
      }
      if (line_over) continue;
      const Fill filled = fill(deadline);
      if (filled == Fill::Paused) return {Event::Paused, {}};
      if (filled == Fill::Ended) {
        // The input ended inside the oversized line. With discarding over and the buffer empty,
        // the next round or call goes on to the error or the end.
        discarding_ = false;
        if (!reported_) {
          reported_ = true;
          id_scanner_.finish();
          return {Event::TooLong, id_scanner_.id().value_or(std::string())};
        }
      }
      continue;
    }
    if (newline != std::string::npos) {
      std::size_t end = newline;
      if (end > start_ && buffer_[end - 1] == '\r') --end;
      // A line can be over the limit and still arrive together with its line feed, as 5000 bytes
      // in one read under a limit of 1000. It is complete, so a local scanner settles the id at
      // once.
      if (end - start_ > max_line_bytes_) {
        MessageIdScanner scanner;
        scanner.feed(std::string_view(buffer_).substr(start_, end - start_));
        scanner.finish();
        start_ = scanned_ = newline + 1;
        return {Event::TooLong, scanner.id().value_or(std::string())};
      }
      std::string line(buffer_, start_, end - start_);
      start_ = newline + 1;
      scanned_ = start_;
      return {Event::Line, std::move(line)};
    }
    // Everything buffered has been searched, so the next search starts at the new bytes; a long
    // line is not searched from its start after each read.
    scanned_ = buffer_.size();
    if (buffer_.size() - start_ > max_line_bytes_) {
      // Too long already: from here on the line is only scanned for its id and skipped.
      discarding_ = true;
      reported_ = false;
      id_scanner_ = MessageIdScanner();
      id_scanner_.feed(std::string_view(buffer_).substr(start_));
      // The swap gives the memory back, where clear() would keep the capacity.
      std::string().swap(buffer_);
      start_ = scanned_ = 0;
      if (id_scanner_.id()) {
        reported_ = true;
        return {Event::TooLong, *id_scanner_.id()};
      }
      continue;
    }
    const Fill filled = fill(deadline);
    if (filled == Fill::Paused) return {Event::Paused, {}};
    if (filled == Fill::Ended) {
      if (buffer_.size() > start_) {
        // A last message without its line feed still counts.
        std::string line = buffer_.substr(start_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        buffer_.clear();
        start_ = scanned_ = 0;
        if (line.size() > max_line_bytes_) return {Event::TooLong, {}};
        return {Event::Line, std::move(line)};
      }
      // An error kept by fill comes out after the buffered bytes and only once; as ended_ stays
      // set, later calls give End.
      if (!read_error_.empty()) {
        std::string error = std::move(read_error_);
        read_error_.clear();
        return {Event::Error, std::move(error)};
      }
      return {Event::End, {}};
    }
  }
}

// No indentation keeps the message on one line, since line feeds inside strings are escaped.
// Invalid UTF-8 is replaced instead of making dump throw.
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
    // A SIGPIPE that was pending before the guard is not ours to swallow, so it is remembered and
    // left pending.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    // The signal must be taken before the old mask returns; unblocked while pending, it would be
    // delivered. The zero timeout keeps this from waiting.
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

// The text must hold no line feed of its own, or the peer would see two messages. The lock covers
// the whole loop, because a write may take only part of the text and another thread's message
// could land in between.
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
    // Part of a line may already be out, and a later message would be joined to it, so further
    // writes are refused.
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
