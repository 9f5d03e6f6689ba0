#pragma once

// The connector's settings, read from the environment the desktop application hands the child process.
// Bad or missing values never stop the program: each field falls back to its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::connector {

// Transport security of the practice-database session.
enum class SslMode { Disable, Prefer, Require };

// "disable", "prefer", "require": shown in the banner, the instructions and tool results.
std::string_view ssl_mode_text(SslMode mode);
// "Disable", "Prefer", "Require": shown in the session's log lines.
std::string_view ssl_mode_display(SslMode mode);
// Full Unicode lower-casing, no trimming; "disable" and "require" name their modes, all else is Prefer.
SslMode parse_ssl_mode(std::string_view text);

// The write path the practice has declared; absent means undeclared.
enum class WriteMode { Live, Offline };
std::optional<WriteMode> parse_write_mode(std::string_view text);

struct VireonConfig {
  std::string host = "localhost";
  std::uint16_t port = 5432;
  std::string database = "vireon";
  std::string username = "vireon";
  std::string password; // never logged, never part of an error text
  SslMode ssl_mode = SslMode::Prefer;
  std::optional<WriteMode> write_mode;
  std::optional<std::string> user_kuerzel;
  std::optional<std::string> client_id;

  // Reads the VIREON_* variables anew on every call.
  static VireonConfig from_env();
};

// Decimal digits with an optional leading "+", 0..65535; anything else gives 5432.
std::uint16_t parse_port(std::string_view text);

// Trimmed text, or absent for nothing, blank text and null-like words ("null", "none", "undefined"...).
std::optional<std::string> parse_changer(std::optional<std::string_view> text);

} // namespace corvella::connector
