/*
 * Words the result of a knowledge tool as text for the model. format_result_for_claude picks the
 * wording by tool name and by the shape of the JSON, with helpers that replace missing or mistyped
 * members by defaults, so an incomplete result still gives text. Shapes without a wording of their
 * own end as indented JSON.
 */
#include "knowledge/knowledge_answers.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace corvella::knowledge {

namespace {

// The string member `key` of an object, or the fallback.
std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

// The list format of a search result: a numbered entry per element, title in bold, source and sharing
// in parentheses, the content on the next line.
std::string search_list_text(const Json& entries) {
  const std::size_t n = entries.size();
  if (n == 0) return "No results found.";
  std::string out = n == 1 ? std::string("Found 1 result:\n\n") : fmt::format("Found {} results:\n\n", n);
  std::size_t i = 0;
  for (const Json& entry : entries) {
    bool shared = false;
    if (entry.is_object()) {
      auto it = entry.find("is_shared");
      // Only a real true marks an entry as shared; a missing member, a null or the text "true"
      // does not.
      shared = it != entry.end() && it->is_boolean() && it->get<bool>();
    }
    out += fmt::format("{}. **{}** ({}{})\n{}\n\n", ++i, text_or(entry, "title", "Untitled"),
                       text_or(entry, "source", "unknown"), shared ? ", shared" : "", text_or(entry, "content", ""));
  }
  return out;
}

// A chunk count: a JSON integer (not a float) of at least 1 that fits a signed 64-bit value.
std::optional<std::int64_t> chunk_count(const Json& object) {
  auto it = object.find("chunks");
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    // The upper bound is tested before the cast, as a larger unsigned value would not fit the
    // signed type.
    if (value < 1 || value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  // Unsigned values were settled above, so this sees integers held as signed. A count of 0 or 2.0
  // ends as no count, and the saved message then leaves out the chunks.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 1) return it->get<std::int64_t>();
  return std::nullopt;
}

// dump throws on a string that is not valid UTF-8; the caller then gets an empty text and no
// exception.
std::string pretty(const Json& value) {
  try {
    return value.dump(2);
  } catch (const Json::exception&) {
    return {};
  }
}

} // namespace

std::string format_result_for_claude(std::string_view tool_name, const Json& result) {
  if (tool_name == "knowledge_search") {
    spdlog::info("[KNOWLEDGE] \U0001F534 VERSION MARKER: Using Citation Format v2.0 (April 28, 2026)");
    if (result.is_array()) return search_list_text(result);
    if (result.is_object()) {
      auto content = result.find("content");
      auto sources = result.find("sources");
      // Both members must be present with the right type, though only the content is returned. An
      // object that fails this falls through to the JSON at the end.
      if (content != result.end() && content->is_string() && sources != result.end() && sources->is_array()) {
        spdlog::info("[KNOWLEDGE] \u2705 NEW FORMAT DETECTED: content + {} sources", sources->size());
        return content->get<std::string>();
      }
    }
  } else if (tool_name == "knowledge_save") {
    // Without an object there is no title or scope to name, so a fixed sentence confirms the save.
    if (!result.is_object()) return "Entry saved successfully.";
    const std::string title = text_or(result, "title", "Entry");
    const std::string scope = text_or(result, "scope", "personal");
    if (const auto chunks = chunk_count(result)) {
      return fmt::format("Saved '{}' to {} knowledge base ({} chunks).", title, scope, *chunks);
    }
    return fmt::format("Saved '{}' to {} knowledge base.", title, scope);
  }
  return pretty(result);
}

} // namespace corvella::knowledge
