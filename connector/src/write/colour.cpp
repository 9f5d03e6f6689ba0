/*
 * Converts a hex colour into four decimal fractions joined by "#", the last being a fixed
 * 1.000000. For example, "#ff8000" becomes "1.000000#0.501961#0.000000#1.000000".
 */
#include "write/colour.hpp"

#include <cstdio>
#include <optional>

namespace corvella::connector {

namespace {

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Two bytes as a base-16 number; "+d" reads as the digit d.
std::optional<int> component(std::string_view pair) {
  // Expects two bytes, which the length check in the caller guarantees. "+7" gives 7, while "7+"
  // is refused.
  if (pair[0] == '+') return hex_digit(pair[1]);
  auto high = hex_digit(pair[0]);
  auto low = hex_digit(pair[1]);
  if (!high || !low) return std::nullopt;
  return *high * 16 + *low;
}

std::string fraction(int value) {
  char buffer[32];
  // Values run from 0 to 255, so the result lies between 0 and 1 and takes eight characters; 128
  // gives 0.501961.
  std::snprintf(buffer, sizeof buffer, "%.6f", static_cast<double>(value) / 255.0);
  return buffer;
}

} // namespace

Result<std::string, ColourError> hex_to_vireon_rgba(std::string_view colour) {
  std::string_view hex = colour;
  while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  // The length is counted in bytes after all leading "#" are gone, so the short form "#fff" is
  // refused, and the message quotes it as "fff".
  if (hex.size() != 6)
    return fail(ColourError{"Invalid hex color: " + std::string(hex) + ". Expected format: #RRGGBB"});
  static constexpr const char* kNames[] = {"red", "green", "blue"};
  std::string out;
  for (int i = 0; i < 3; ++i) {
    // A byte of a multi-byte character is never a hex digit, so no character is cut.
    auto value = component(hex.substr(static_cast<std::size_t>(i) * 2, 2));
    if (!value) return fail(ColourError{"Invalid " + std::string(kNames[i]) + " component in " + std::string(hex)});
    // Every component brings its own separator, so the closing alpha value follows directly.
    out += fraction(*value) + "#";
  }
  return out + "1.000000";
}

// An error is passed on unchanged; the comma is added only to a converted colour.
Result<std::string, ColourError> hex_to_vireon_rgba_with_comma(std::string_view colour) {
  auto converted = TRY(hex_to_vireon_rgba(colour));
  return converted + ",";
}

} // namespace corvella::connector
