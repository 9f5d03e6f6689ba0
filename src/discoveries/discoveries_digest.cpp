/*
 * Builds the Markdown block of learned facts for the system prompt. load_discoveries_markdown asks
 * the store for the top rows and hands them to format_discoveries_as_markdown, which picks out one
 * category at a time and appends its section to a single growing string. Nothing here sorts, so
 * within a section the rows keep the order the store gave them. The per-category lists point into
 * the caller's vector, so no discovery is copied for the grouping.
 */
#include "discoveries/discoveries_digest.hpp"

#include <spdlog/spdlog.h>

namespace corvella::discoveries {

namespace {

// The 20 is plain text, not built from kDigestSize, so the two must be changed together.
constexpr std::string_view kHeader = "\n\n---\n\n## LEARNED KNOWLEDGE (Tier 1: Top 20 by Usage)\n\n";
constexpr std::string_view kTierNote =
    "> This is Tier 1 (always loaded). Use `vireon_search_discoveries` for Tier 2 (on-demand).\n\n";

// The pointers refer to elements of the vector passed in, which must outlive the result and not be
// resized meanwhile.
std::vector<const Discovery*> in_category(const std::vector<Discovery>& discoveries, DiscoveryCategory category) {
  std::vector<const Discovery*> out;
  for (const Discovery& discovery : discoveries) {
    if (discovery.category == category) out.push_back(&discovery);
  }
  return out;
}

// Patterns and operations share their shape: a bold label, the fact, and the SQL example when there is
// one (an empty example still gets its block).
void append_entries_with_sql(std::string& out, std::string_view heading, const std::vector<const Discovery*>& entries) {
  // Returning before the heading is written is what leaves out a section without entries.
  if (entries.empty()) return;
  out += heading;
  for (const Discovery* entry : entries) {
    out += "**" + entry->entity.value_or("General") + "**: " + entry->discovery + "\n";
    if (entry->sql_example) out += "```sql\n" + *entry->sql_example + "\n```\n";
    out += "\n";
  }
}

} // namespace

std::string format_discoveries_as_markdown(const std::vector<Discovery>& discoveries) {
  if (discoveries.empty()) return {};
  std::string out(kHeader);
  out += kTierNote;

  // The section order is not the order of the category values.
  if (const auto constraints = in_category(discoveries, DiscoveryCategory::Constraint); !constraints.empty()) {
    out += "### Field Constraints\n\n| Entity | Constraint |\n|--------|------------|\n";
    for (const Discovery* entry : constraints) {
      out += "| `" + entry->entity.value_or("-") + "` | " + entry->discovery + " |\n";
    }
    out += "\n";
  }
  append_entries_with_sql(out, "### SQL Patterns\n\n", in_category(discoveries, DiscoveryCategory::Pattern));
  append_entries_with_sql(out, "### Operations Without Dedicated Tools\n\n",
                          in_category(discoveries, DiscoveryCategory::Operation));
  if (const auto corrections = in_category(discoveries, DiscoveryCategory::Correction); !corrections.empty()) {
    out += "### Corrections\n\n";
    for (const Discovery* entry : corrections) {
      out += "- **" + entry->entity.value_or("General") + "**: " + entry->discovery + "\n";
    }
    out += "\n";
  }
  return out;
}

std::string load_discoveries_markdown(const DiscoveryStore& store) {
  auto top = store.get_top_discoveries(kDigestSize);
  if (!top) {
    // The caller gets the same empty text for a failed read and for a table without rows; only
    // this warning tells them apart.
    spdlog::warn("Failed to load discoveries from Supabase: {}", top.error().message());
    return {};
  }
  return format_discoveries_as_markdown(*top);
}

} // namespace corvella::discoveries
