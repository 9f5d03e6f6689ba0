/*
 * Reads claims out of a token and decides whether it is due for renewal. jwt_payload decodes the
 * middle part, claim picks one text from it, and issuer_host builds on claim. The expiry check
 * decodes the payload itself instead, so that each way a token can be unreadable gets its own log
 * line, and each of them counts as expired.
 */
#include "auth/token/jwt.hpp"

#include <chrono>
#include <limits>

#include <spdlog/spdlog.h>

#include "config/environment.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella {
namespace {

// Both "a.b" and "a.b.c" give "b"; without a dot the result is empty. The view points into the
// token and is valid only as long as the token's text.
std::string_view payload_part(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return {};
  std::string_view rest = token.substr(first + 1);
  const auto next = rest.find('.');
  return next == std::string_view::npos ? rest : rest.substr(0, next);
}

// "exp" as a signed 64-bit integer: a JSON integer (no fraction, no exponent) within range.
std::optional<std::int64_t> expiry_of(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find("exp");
  if (it == payload.end()) return std::nullopt;
  // The unsigned case must come first, because is_number_integer is true for unsigned values as
  // well. The range check precedes the cast: 2^63 would otherwise turn into a negative expiry.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

} // namespace

std::optional<Json> jwt_payload(std::string_view token) {
  if (token.find('.') == std::string_view::npos) return std::nullopt;
  const auto bytes = base64url_decode(payload_part(token));
  if (!bytes) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<std::string> claim(std::string_view token, std::string_view name) {
  const auto payload = jwt_payload(token);
  if (!payload || !payload->is_object()) return std::nullopt;
  const auto it = payload->find(name);
  if (it == payload->end() || !it->is_string()) return std::nullopt;
  auto value = it->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> issuer_host(std::string_view token) {
  const auto issuer = claim(token, "iss");
  if (!issuer) return std::nullopt;
  const auto url = parse_any_url(*issuer);
  if (!url || url->host.empty()) return std::nullopt;
  return url->host;
}

std::string_view short_id(std::string_view id) {
  // Without a "-", find gives npos and substr then keeps the whole text; "3f2a-77" gives "3f2a".
  // The result is a view into id.
  return id.substr(0, id.find('-'));
}

std::int64_t unix_now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

bool is_token_expired(std::string_view token) {
  return is_token_expired_at(token, unix_now_seconds());
}

// Takes the clock as a parameter so that the outcome depends on its arguments alone;
// is_token_expired supplies the system time.
bool is_token_expired_at(std::string_view token, std::int64_t now_seconds) {
  std::size_t dots = 0;
  for (char c : token) dots += c == '.' ? 1 : 0;
  // Stricter than jwt_payload, which also accepts a token with a single dot.
  if (dots != 2) {
    spdlog::warn("[TOKEN] Invalid JWT structure, treating as expired");
    return true;
  }
  const auto bytes = base64url_decode(payload_part(token));
  if (!bytes) {
    spdlog::warn("[TOKEN] Failed to decode JWT payload: {}, treating as expired", "not base64url without padding");
    return true;
  }
  if (!is_valid_utf8(*bytes)) {
    spdlog::warn("[TOKEN] JWT payload not UTF-8: {}, treating as expired", "invalid byte sequence");
    return true;
  }
  const auto payload = parse_json(*bytes);
  if (!payload) {
    spdlog::warn("[TOKEN] Failed to parse JWT payload: {}, treating as expired", payload.error().to_string());
    return true;
  }
  const auto exp = expiry_of(*payload);
  if (!exp) {
    spdlog::warn("[TOKEN] JWT has no 'exp' claim, treating as expired");
    return true;
  }
  std::int64_t remaining = 0;
  // With a clock at or after the epoch, only a hugely negative "exp" can overflow here; the
  // minimum then makes the token count as expired.
  if (__builtin_sub_overflow(*exp, now_seconds, &remaining)) remaining = std::numeric_limits<std::int64_t>::min();
  // At now 1000, an "exp" of 1300 leaves 300 and the token is still used, while 1299 leaves 299
  // and it is renewed. A token already past its expiry has a negative remainder and falls under
  // the same test.
  if (remaining < kTokenRenewBuffer) {
    spdlog::info("[TOKEN] Token expires in {} seconds (buffer: {}), needs refresh", remaining, kTokenRenewBuffer);
    return true;
  }
  spdlog::debug("[TOKEN] Token valid for {} more seconds", remaining);
  return false;
}

} // namespace corvella
