#pragma once

// Splitting one output stream of a running script into segments: a segment ends at a line feed, at a
// carriage return and line feed, at a bare carriage return (the script rewrote its line in place: the
// overwrite flag), or at the end of the stream. Bytes are decoded only when a segment is complete, so a
// character split across two reads stays whole; invalid UTF-8 becomes U+FFFD.
//
// The reader keeps what was read but not yet consumed and the unfinished segment, so a read that is
// interrupted in favour of another stream loses nothing.

#include <optional>
#include <string>
#include <string_view>

namespace corvella::local_actions {

struct Segment {
  std::string text;
  bool overwrite = false;
  bool operator==(const Segment&) const = default;
};

class SegmentReader {
 public:
  // Appends the bytes of one read.
  void feed(std::string_view bytes) { unread_.append(bytes); }

  // The next complete segment among the bytes fed so far, or nothing when more must be read. A carriage
  // return that is the last byte fed ends a segment with the overwrite flag (a line feed that follows in
  // the next read then ends an empty segment).
  std::optional<Segment> next();

  // At the end of the stream: the unfinished segment (overwrite clear), if it holds anything.
  std::optional<Segment> finish();

 private:
  std::string unread_;
  std::string partial_;
};

} // namespace corvella::local_actions
