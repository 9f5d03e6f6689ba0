/*
 * Converts between SslMode and its words; parsing compares against ssl_mode_text, so both
 * directions share one spelling.
 */
#include "connections/ssl_mode.hpp"

#include "util/text.hpp"

namespace corvella::connections {

std::string_view ssl_mode_text(SslMode mode) {
  switch (mode) {
    case SslMode::Disable:
      return "disable";
    case SslMode::Prefer:
      return "prefer";
    case SslMode::Require:
      return "require";
  }
  return "prefer";
}

std::optional<SslMode> parse_ssl_mode(std::string_view text) {
  // Case and outer blanks are ignored: " Require " gives Require, while an unknown or empty word
  // gives none.
  const std::string word = to_lower_ascii(trim_unicode(text));
  for (SslMode mode : {SslMode::Disable, SslMode::Prefer, SslMode::Require}) {
    if (word == ssl_mode_text(mode)) return mode;
  }
  return std::nullopt;
}

} // namespace corvella::connections
