#pragma once

// The stdio transport's framing, shared by the server and the client: one JSON-RPC message per line
// (UTF-8, terminated by a line feed; a carriage return before it is dropped). Messages never contain a
// raw line feed because JSON escapes it inside strings.

#include <cstddef>
#include <mutex>
#include <string>

#include "mcp/protocol.hpp"
#include "util/result.hpp"

namespace corvella::mcp {

// Reads lines from a file descriptor it does not own. A line longer than the limit is skipped up to its
// end and reported as TooLong, so one oversized message never ends the stream nor fills the memory.
class LineReader {
 public:
  enum class Event { Line, TooLong, End, Error };
  struct Next {
    Event event = Event::End;
    std::string text; // the line without its terminator (Event::Line), or the error (Event::Error)
  };

  // `wake_fd`, when given, is watched beside `fd`: once it becomes readable (or closed), the reader
  // reports the end of the stream. It lets the owner stop a reader blocked on a peer that never closes.
  LineReader(int fd, std::size_t max_line_bytes, int wake_fd = -1);

  // Blocks until a whole line, an oversized line, the end of the stream or a read error.
  Next next();

 private:
  bool fill();

  int fd_;
  int wake_fd_;
  std::size_t max_line_bytes_;
  std::string buffer_;
  std::size_t start_ = 0;   // first byte of the current line in buffer_
  std::size_t scanned_ = 0; // bytes of the current line already searched for a line feed
  bool discarding_ = false; // inside an oversized line
  bool ended_ = false;
  std::string read_error_;
};

// Writes whole messages to a file descriptor it does not own. Writes from several threads are
// serialised, so two messages never interleave. A peer that closed its end yields an error (never a
// SIGPIPE that would end the process).
class MessageWriter {
 public:
  explicit MessageWriter(int fd) : fd_(fd) {}

  Result<void, McpError> write(const Json& message);
  // Writes an already serialised message (without its line feed).
  Result<void, McpError> write_text(std::string text);

 private:
  std::mutex mutex_;
  int fd_;
  bool broken_ = false;
};

// The compact single-line text of a message; text that is not valid UTF-8 is replaced, never thrown on.
std::string serialize_message(const Json& message);

} // namespace corvella::mcp
