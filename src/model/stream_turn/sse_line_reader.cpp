#include "model/stream_turn/sse_line_reader.hpp"

#include "util/text.hpp"

namespace corvella {

namespace {

// At text[i]: the length of a valid UTF-8 sequence (positive), or minus the length of the longest
// prefix of one (the "maximal subpart", at least one byte) that is replaced by one U+FFFD.
int sequence_at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  std::size_t k = 1;
  for (; k < n && i + k < text.size(); ++k) {
    unsigned char b = byte(i + k);
    unsigned char min = k == 1 ? lo : 0x80;
    unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
  }
  return k == n ? static_cast<int>(n) : -static_cast<int>(k);
}

} // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    int n = sequence_at(bytes, i);
    if (n < 0) {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    } else {
      out.append(bytes.data() + i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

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
