/*
 * Reads the connector's settings from environment variables and turns their texts into typed
 * values. from_env starts from the defaults of the record, fetches each variable through env_text
 * and passes it to a parser where the field is not plain text. The parsers report no errors: what
 * they cannot read becomes a default or an absent value.
 */
#include "settings/vireon_config.hpp"

#include <array>
#include <cstdlib>

#include "util/text.hpp"

namespace corvella::connector {
namespace {

// A variable that is unset or not valid UTF-8 counts as missing.
std::optional<std::string> env_text(const char* name) {
  // The text is copied at once, since the pointer from getenv may become invalid when the
  // environment changes. A variable that is set but empty is returned as empty text, not as
  // missing.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Full Unicode lower-casing compared with an ASCII word: no code point outside ASCII lower-cases to
// one of the letters of "disable" or "require" (the only such mappings, KELVIN SIGN to "k" and the
// dotted capital I to "i" plus a combining dot, cannot match), so ASCII folding decides exactly.
bool lower_equals(std::string_view text, std::string_view word) {
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and slip
    // past the comparison.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return to_lower_ascii(text) == word;
}

} // namespace

std::string_view ssl_mode_text(SslMode mode) {
  // There is no default label, so compilers can warn when a new mode is not handled. Prefer leaves
  // the switch and gets the final return.
  switch (mode) {
    case SslMode::Disable:
      return "disable";
    case SslMode::Require:
      return "require";
    case SslMode::Prefer:
      break;
  }
  return "prefer";
}

std::string_view ssl_mode_display(SslMode mode) {
  switch (mode) {
    case SslMode::Disable:
      return "Disable";
    case SslMode::Require:
      return "Require";
    case SslMode::Prefer:
      break;
  }
  return "Prefer";
}

// "REQUIRE" gives Require, but "require " with a trailing space gives Prefer, because nothing is
// trimmed.
SslMode parse_ssl_mode(std::string_view text) {
  if (lower_equals(text, "disable")) return SslMode::Disable;
  if (lower_equals(text, "require")) return SslMode::Require;
  return SslMode::Prefer;
}

// Unlike the SSL mode, this text is trimmed first, so " Live " counts as Live. An unknown word
// gives an absent value, the same as undeclared.
std::optional<WriteMode> parse_write_mode(std::string_view text) {
  const std::string word = to_lower_ascii(trim_unicode(text));
  if (word == "live") return WriteMode::Live;
  if (word == "offline") return WriteMode::Offline;
  return std::nullopt;
}

std::uint16_t parse_port(std::string_view text) {
  constexpr std::uint16_t fallback = 5432;
  // Only one sign is dropped: "+5433" gives 5433, while "++5433" meets a non-digit and falls back.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value is at most 65535 before the next multiplication and
    // 32 bits cannot overflow. "65535" is accepted, "65536" gives 5432.
    if (value > 65535) return fallback;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> parse_changer(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 7> null_like{"nil",    "nan",    "null",     "none",
                                                             "<null>", "(null)", "undefined"};
  // The lowered copy serves only the comparison. "NULL" becomes absent, whereas " Ab " comes back
  // as "Ab" with its case kept.
  const std::string lowered = to_lower_ascii(trimmed);
  for (auto word : null_like) {
    if (lowered == word) return std::nullopt;
  }
  return std::string(trimmed);
}

VireonConfig VireonConfig::from_env() {
  VireonConfig config;
  if (auto v = env_text("VIREON_HOST")) config.host = *v;
  if (auto v = env_text("VIREON_PORT")) config.port = parse_port(*v);
  if (auto v = env_text("VIREON_DATABASE")) config.database = *v;
  if (auto v = env_text("VIREON_USERNAME")) config.username = *v;
  if (auto v = env_text("VIREON_PASSWORD")) config.password = *v;
  if (auto v = env_text("VIREON_SSLMODE")) config.ssl_mode = parse_ssl_mode(*v);
  if (auto v = env_text("VIREON_WRITE_MODE")) config.write_mode = parse_write_mode(*v);
  auto kuerzel = env_text("VIREON_USER_KUERZEL");
  // The parser receives a view into the local string, which must live until the call returns; the
  // result is a copy of its own.
  config.user_kuerzel = parse_changer(kuerzel ? std::optional<std::string_view>(*kuerzel) : std::nullopt);
  auto client = env_text("VIREON_CLIENT_ID");
  config.client_id = parse_changer(client ? std::optional<std::string_view>(*client) : std::nullopt);
  return config;
}

} // namespace corvella::connector
