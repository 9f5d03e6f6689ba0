/*
 * Parses MAJOR.MINOR.PATCH in one pass that fills the three fields in turn; a bad part ends it
 * with an error quoting the full text.
 */
#include "util/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace corvella {

Result<SemanticVersion, VersionError> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] { return fail(VersionError{"invalid version " + std::string(text)}); };
  SemanticVersion version;
  int* parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? text.find('.', pos) : text.size();
    if (end == std::string_view::npos || end == pos) return invalid();
    const std::string_view digits = text.substr(pos, end - pos);
    const bool plain_digits = std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (!plain_digits || (digits.size() > 1 && digits[0] == '0')) return invalid();
    // Digits alone can still overflow int, which from_chars reports through ec.
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *parts[i]);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return invalid();
    pos = end + 1;
  }
  return version;
}

} // namespace corvella
