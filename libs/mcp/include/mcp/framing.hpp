#pragma once

// The stdio transport's framing, shared by the server and the client: one JSON-RPC message per line
// (UTF-8, terminated by a line feed; a carriage return before it is dropped). Messages never contain a
// raw line feed because JSON escapes it inside strings.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/protocol.hpp"
#include "util/result.hpp"

namespace corvella::mcp {

// Finds the "id" member of a JSON object read in pieces, keeping only a few bytes: the request an
// oversized message answers, without holding the message.
class MessageIdScanner {
 public:
  void feed(std::string_view bytes);
  // The message ended: an id still being read is complete.
  void finish();
  // The id as JSON text (a number, or a string with its quotes); none when not found (yet).
  const std::optional<std::string>& id() const { return id_; }

 private:
  void step(char c);
  void record(char c);

  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool expecting_key_ = false;
  bool in_key_ = false;
  bool after_key_ = false;
  bool awaiting_value_ = false;
  bool in_value_ = false;
  bool number_ = false;
  bool gave_up_ = false;
  std::string key_;
  std::string value_;
  std::optional<std::string> id_;
};

// Reads lines from a file descriptor it does not own. A line longer than the limit is skipped up to its
// end and reported once as TooLong, so one oversized message never ends the stream nor fills the
// memory (the reader holds at most the limit and one read). The report comes as soon as the line is
// known to be too long and its "id" has been read, so the request it answers can fail at once while
// the rest of it is still being skipped.
class LineReader {
 public:
  enum class Event { Line, TooLong, End, Error, Paused };
  struct Next {
    Event event = Event::End;
    // The line without its terminator (Line), the error (Error), or the oversized message's id as JSON
    // text, empty when it has none that could be read (TooLong).
    std::string text;
  };

  // `wake_fd`, when given, is watched beside `fd`: while it is readable, a read that would wait reports
  // Paused instead and the stream stays where it was, so that the owner can hand the reading to another
  // thread, or stop a reader blocked on a peer that never closes. The owner drains it.
  LineReader(int fd, std::size_t max_line_bytes, int wake_fd = -1);

  // Blocks until a whole line, an oversized line, the end of the stream or a read error; with a wake
  // descriptor, until it is woken or `deadline` passes (Paused), at the latest. Lines already read come
  // before a pause.
  Next next(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  enum class Fill { Bytes, Ended, Paused };
  Fill fill(std::optional<std::chrono::steady_clock::time_point> deadline);

  int fd_;
  int wake_fd_;
  std::size_t max_line_bytes_;
  std::string buffer_;
  std::size_t start_ = 0;   // first byte of the current line in buffer_
  std::size_t scanned_ = 0; // bytes of the current line already searched for a line feed
  bool discarding_ = false; // inside an oversized line
  bool reported_ = false;   // the oversized line was reported already
  MessageIdScanner id_scanner_;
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
