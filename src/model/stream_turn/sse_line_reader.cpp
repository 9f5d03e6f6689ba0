/*
 * Decides whether one complete line from SseLineReader::feed carries an event, and cuts out its
 * payload.
 */
#include "model/stream_turn/sse_line_reader.hpp"

#include "util/text.hpp"

namespace corvella {

// `payload` points into `line` or `decoded`, so both must outlive it.
bool SseLineReader::data_payload(std::string_view line, std::string& decoded, std::string_view& payload) {
  std::string_view text = line;
  if (!is_valid_utf8(text)) {
    decoded = decode_utf8_lossy(line);
    text = decoded;
  }
  text = trim_unicode(text);
  constexpr std::string_view kPrefix = "data: ";
  if (text.size() < kPrefix.size() || text.substr(0, kPrefix.size()) != kPrefix) return false;
  payload = text.substr(kPrefix.size());
  return payload != "[DONE]";
}

} // namespace corvella
