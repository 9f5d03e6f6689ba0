/*
 * Cuts raw bytes into decoded lines: next() carries an unfinished line from unread_ into partial_,
 * and finish() flushes the rest, so next() must first be called until it returns nothing.
 */
#include "local_actions/segments.hpp"

#include "util/text.hpp"

namespace corvella::local_actions {

std::optional<Segment> SegmentReader::next() {
  const auto end = unread_.find_first_of("\r\n");
  if (end == std::string::npos) {
    partial_.append(unread_);
    unread_.clear();
    return std::nullopt;
  }
  partial_.append(unread_, 0, end);
  bool overwrite = false;
  std::size_t consumed = end + 1;
  if (unread_[end] == '\r') {
    // For "ab\r\n" end is 2, and consuming 4 bytes keeps the line feed from ending a second
    // segment.
    if (end + 1 < unread_.size() && unread_[end + 1] == '\n') {
      consumed = end + 2;
    } else {
      overwrite = true;
    }
  }
  unread_.erase(0, consumed);
  Segment segment{decode_utf8_lossy(partial_), overwrite};
  partial_.clear();
  return segment;
}

std::optional<Segment> SegmentReader::finish() {
  partial_.append(unread_);
  unread_.clear();
  if (partial_.empty()) return std::nullopt;
  Segment segment{decode_utf8_lossy(partial_), false};
  partial_.clear();
  return segment;
}

} // namespace corvella::local_actions
