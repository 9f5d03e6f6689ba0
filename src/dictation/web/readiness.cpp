/*
 * Takes two small readings: the expiry a dotted token states about itself, and the words for the
 * flags set on a failed transfer. The token is only split, decoded and parsed, and a step that
 * fails ends in none.
 */
#include "dictation/web/readiness.hpp"

#include <array>
#include <limits>

#include "util/encoding.hpp"
#include "util/json.hpp"

namespace corvella::dictation::readiness {

std::optional<std::int64_t> token_expires_at(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // Without a second dot, find gives npos and substr keeps the rest, so "a.b" and "a.b.c" both
  // yield "b".
  payload = payload.substr(0, payload.find('.'));
  // Padding is not part of a token's encoding: a padded part is as malformed as any other.
  if (payload.find('=') != std::string_view::npos) return std::nullopt;
  const auto decoded = base64url_decode(payload);
  if (!decoded) return std::nullopt;
  const auto claims = parse_json(*decoded);
  if (!claims || !claims->is_object()) return std::nullopt;
  const auto exp = claims->find("exp");
  if (exp == claims->end()) return std::nullopt;
  if (exp->is_number_integer()) {
    // Unsigned values above 9223372036854775807 would turn negative in the signed read below, so
    // they give none.
    if (exp->is_number_unsigned() &&
        exp->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return exp->get<std::int64_t>();
  }
  return std::nullopt;
}

// The result holds views, so the characters behind the words must outlive it; stage_words passes
// literals, which outlast its local array.
std::vector<std::string_view> transport_words(std::span<const std::pair<bool, std::string_view>> flags) {
  std::vector<std::string_view> words;
  for (const auto& [applies, word] : flags)
    if (applies) words.push_back(word);
  return words;
}

std::vector<std::string_view> stage_words(const HttpStages& stages) {
  const std::array<std::pair<bool, std::string_view>, 5> flags{{{stages.connect, "connect"},
                                                                {stages.timeout, "timeout"},
                                                                {stages.request, "request"},
                                                                {stages.body, "body"},
                                                                {stages.decode, "decode"}}};
  return transport_words(flags);
}

} // namespace corvella::dictation::readiness
