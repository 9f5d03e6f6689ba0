#pragma once

// Cuts a server-sent event body into lines as its bytes arrive and hands out the payload of every
// "data: " line. Lines are split on bytes and each complete line is decoded on its own, so a character
// whose bytes arrive in two network chunks is never damaged. An unfinished line is held only up to
// `kMaxLineBytes`: a server that never ends its line cannot make the reader grow without bound.

#include <string>
#include <string_view>

#include "util/text.hpp" // decode_utf8_lossy, which a line that is not UTF-8 goes through

namespace corvella {

class SseLineReader {
 public:
  // Far above any one event of a chat stream (a text or tool-input delta, a message frame), far below
  // what would strain the program's memory.
  static constexpr std::size_t kMaxLineBytes = 16u << 20;

  // Appends `bytes` and calls `on_payload(std::string_view)` for the payload of each complete data line,
  // in order. Skipped: blank lines, lines not starting with "data: " after trimming, and "[DONE]".
  // `on_payload` returns false to stop reading; feed then returns false and keeps nothing more. An
  // unfinished line longer than `kMaxLineBytes` also stops reading, with `overflowed()` true.
  template <typename OnPayload>
  bool feed(std::string_view bytes, OnPayload&& on_payload) {
    buffer_.append(bytes.data(), bytes.size());
    std::size_t start = 0;
    for (;;) {
      std::size_t end = buffer_.find('\n', scan_from_ > start ? scan_from_ : start);
      if (end == std::string::npos) break;
      std::string_view line(buffer_.data() + start, end - start);
      start = end + 1;
      std::string_view payload;
      std::string decoded;
      if (!data_payload(line, decoded, payload)) continue;
      if (!on_payload(payload)) {
        buffer_.clear();
        scan_from_ = 0;
        return false;
      }
    }
    buffer_.erase(0, start);
    if (buffer_.size() > kMaxLineBytes) {
      buffer_.clear();
      scan_from_ = 0;
      overflowed_ = true;
      return false;
    }
    scan_from_ = buffer_.size();
    return true;
  }

  // True once a line went past `kMaxLineBytes`; the stream is then unreadable.
  bool overflowed() const { return overflowed_; }

  // Bytes of an unfinished last line (never read as an event).
  std::string_view pending() const { return buffer_; }

 private:
  // Decodes and trims one line; true with `payload` set when it is a data line worth reading.
  static bool data_payload(std::string_view line, std::string& decoded, std::string_view& payload);

  std::string buffer_;
  std::size_t scan_from_ = 0;
  bool overflowed_ = false;
};

} // namespace corvella
