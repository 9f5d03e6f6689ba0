#pragma once

// The transport security of a practice-database session, as a person chooses it and as the connector
// receives it (VIREON_SSLMODE). Disable: plain. Prefer: verified TLS, plain only when the server
// declines TLS. Require: verified TLS only.

#include <optional>
#include <string_view>

namespace corvella::connections {

enum class SslMode { Disable, Prefer, Require };

// "disable", "prefer", "require".
std::string_view ssl_mode_text(SslMode mode);

// Strict: white space trimmed, ASCII letters lower-cased, then one of the three words; all else none.
std::optional<SslMode> parse_ssl_mode(std::string_view text);

// The mode a record without one was tested with.
inline constexpr SslMode kDefaultSslMode = SslMode::Prefer;

} // namespace corvella::connections
