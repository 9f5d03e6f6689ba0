/*
 * Scans a page from left to right with one position that moves forward. find_ci locates a
 * candidate start tag, read_attributes consumes the rest of that tag, and a second find_ci marks
 * where the content ends. The search then resumes at that end, so an opening tag written inside a
 * script body is not taken for another element.
 */
#include "inline_scripts.hpp"

#include <cctype>

namespace corvella::asset_table {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Position of `needle` (lower case) in `text` from `from`, ignoring case; npos when absent.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// Reads the attributes of a start tag from `pos` (just after the tag name); sets `has_src` and
// answers the position after the closing '>' (npos when the tag never closes).
std::size_t read_attributes(std::string_view html, std::size_t pos, bool& has_src) {
  has_src = false;
  while (pos < html.size()) {
    while (pos < html.size() && (is_space(html[pos]) || html[pos] == '/')) ++pos;
    if (pos >= html.size()) break;
    if (html[pos] == '>') return pos + 1;
    std::string name;
    // A stray '=' yields an empty name but is consumed below, so every pass advances.
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/') {
      name += lower(html[pos++]);
    }
    // Compares the whole name: data-src does not count, while src without a value does.
    if (name == "src") has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      // Inside quotes a '>' belongs to the value, so data-x="a>b" does not end the tag early.
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        const char quote = html[pos++];
        while (pos < html.size() && html[pos] != quote) ++pos;
        if (pos < html.size()) ++pos;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return std::string_view::npos;
}

} // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  while ((pos = find_ci(html, "<script", pos)) != std::string_view::npos) {
    // 7 is the length of "<script".
    std::size_t after_name = pos + 7;
    if (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' && html[after_name] != '/') {
      pos = after_name; // another element such as <scripts>
      continue;
    }
    bool has_src = false;
    const std::size_t content_start = read_attributes(html, after_name, has_src);
    if (content_start == std::string_view::npos) break;
    const std::size_t content_end = find_ci(html, "</script", content_start);
    // Without a closing tag the content runs to the end of the page.
    const std::size_t end = content_end == std::string_view::npos ? html.size() : content_end;
    // Copies the bytes, so the results outlive html; an empty element adds an empty string.
    if (!has_src) scripts.emplace_back(html.substr(content_start, end - content_start));
    pos = end;
  }
  return scripts;
}

} // namespace corvella::asset_table
