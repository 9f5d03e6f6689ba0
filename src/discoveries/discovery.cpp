/*
 * Translates categories between enum and text, and reads answers of the table row by row. One
 * array of pairs serves both directions: category_text searches it by value and category_of_text
 * by text. read_category and write_category wrap these two as the hooks for the category column in
 * Discovery's field description, so a category text outside the array makes that single row
 * unreadable, not the whole answer.
 */
#include "discoveries/discovery.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <utility>

#include "util/text.hpp"

namespace corvella::discoveries {

namespace {

// A new category needs its pair here, its name in the hand-written messages of read_category and
// DiscoveryOperations::record_discovery, and a section of its own in the digest.
constexpr std::array<std::pair<DiscoveryCategory, std::string_view>, 4> kCategories = {{
    {DiscoveryCategory::Constraint, "constraint"},
    {DiscoveryCategory::Pattern, "pattern"},
    {DiscoveryCategory::Correction, "correction"},
    {DiscoveryCategory::Operation, "operation"},
}};

} // namespace

std::string_view category_text(DiscoveryCategory category) {
  for (const auto& [value, text] : kCategories)
    if (value == category) return text;
  // Reached only by a value that is none of the four enumerators, since each of those has its
  // pair.
  return "constraint";
}

Result<DiscoveryCategory, JsonError> read_category(const Json& value) {
  // The type must be tested first, because get_ref to a string throws on a value of another type.
  if (!value.is_string()) return fail(JsonError{std::string("expected a string, found ") + json_type_name(value), {}});
  const auto& text = value.get_ref<const std::string&>();
  if (auto category = category_of_text(text)) return *category;
  return fail(JsonError{"unknown category " + quoted_text(text) +
                            ", expected one of constraint, pattern, correction, "
                            "operation",
                        {}});
}

OrderedJson write_category(const DiscoveryCategory& category) {
  return std::string(category_text(category));
}

std::optional<DiscoveryCategory> category_of_text(std::string_view text) {
  for (const auto& [value, name] : kCategories)
    if (name == text) return value;
  return std::nullopt;
}

Result<DiscoveryRows, JsonError> DiscoveryRows::read(const Json& value) {
  // A value that is no array fails as a whole; an empty array is a success with no rows.
  if (!value.is_array()) return fail(JsonError{std::string("expected an array, found ") + json_type_name(value), {}});
  DiscoveryRows out;
  out.rows.reserve(value.size());
  for (const Json& row : value) {
    auto read = Discovery::read(row);
    if (read) {
      out.rows.push_back(std::move(read).value());
      continue;
    }
    // Rows are written by every client of the table; one written badly must not hide the others.
    const auto id = row.is_object() ? row.find("id") : row.end();
    // The id may itself be what made the row unreadable, so its presence and type are tested
    // before it is logged.
    if (row.is_object() && id != row.end() && id->is_string()) {
      spdlog::warn("[SUPABASE] llm_discoveries: passed over the row {}: {}",
                   escaped_text(id->get_ref<const std::string&>()), escaped_text(read.error().message));
    } else {
      spdlog::warn("[SUPABASE] llm_discoveries: passed over a row without an id: {}",
                   escaped_text(read.error().message));
    }
  }
  return out;
}

} // namespace corvella::discoveries
