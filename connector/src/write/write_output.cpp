/*
 * Builds the success or error envelope of a write and renders bound parameters as text for its
 * report. debug_rendering chooses the form by the parameter's type and leaves text to debug_quote,
 * which walks it one code point at a time and escapes what would be invisible or ambiguous between
 * quotes.
 */
#include "write/write_output.hpp"

#include <cstdio>

#include "util/text.hpp"

namespace corvella::connector {

namespace {

constexpr PgOid kBoolOid = 16;
constexpr PgOid kTextOid = 25;

// Control and format characters (and the line and paragraph separators), which a report escapes.
bool is_unprintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& [from, to] : kRanges) {
    if (c >= from && c <= to) return true;
  }
  return false;
}

} // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    // Text from JSON is valid UTF-8; other bytes come back as themselves.
    const Utf8Char read = decode_utf8_char(text, at);
    // Advance before the switch: its cases continue the loop directly, and without this step they
    // would decode the same character forever.
    at += read.length;
    const char32_t c = read.code_point;
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (is_unprintable(c)) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
      out += buffer;
    } else {
      // Copies the original bytes instead of encoding the code point again.
      out.append(text.substr(start, at - start));
    }
  }
  return out + "\"";
}

std::string debug_rendering(const PgParam& param) {
  // A NULL parameter is shown as None without quotes, which keeps it distinct from the text
  // "None". Type 0, PostgreSQL's unspecified type, is quoted like text.
  if (!param.text) return "None";
  if (param.type == kTextOid || param.type == 0) return debug_quote(*param.text);
  if (param.type == kBoolOid) return *param.text == "true" || *param.text == "t" ? "true" : "false";
  return *param.text; // integers travel as their decimal text
}

WriteOutput WriteOutput::from_report(const OrderedJson& report) {
  WriteOutput out;
  out.ok = true;
  out.result = to_json_text(report);
  return out;
}

WriteOutput WriteOutput::from_error(std::string error) {
  WriteOutput out;
  out.ok = false;
  out.error = std::move(error);
  return out;
}

} // namespace corvella::connector
