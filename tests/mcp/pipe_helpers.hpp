#pragma once

// Pipes and line I/O with time limits for the MCP tests, so a missing answer fails the test instead of
// hanging it.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "util/json.hpp"

namespace corvella::mcp::testing {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

inline void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "write failed";
    done += static_cast<std::size_t>(n);
  }
}

// Reads whole lines from a descriptor with a time limit per line.
class TimedLineReader {
 public:
  explicit TimedLineReader(int fd) : fd_(fd) {}

  // The next line, or nothing when the stream ended or no line came within the limit.
  std::optional<std::string> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The next line parsed as a JSON-RPC message; fails the test when it is not one.
  Json next_message(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto line = next(limit);
    EXPECT_TRUE(line.has_value()) << "no message arrived";
    if (!line) return Json();
    auto parsed = parse_json(*line);
    EXPECT_TRUE(parsed.has_value()) << "not JSON on the output: " << *line;
    if (!parsed) return Json();
    EXPECT_EQ(parsed->value("jsonrpc", ""), "2.0") << *line;
    return *parsed;
  }

 private:
  int fd_;
  std::string buffer_;
};

} // namespace corvella::mcp::testing
