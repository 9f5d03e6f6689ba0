/*
 * Finds assets and page script hashes by scanning the table's spans for an exact path; what it
 * returns points into the table's own data.
 */
#include "app_context/asset_table.hpp"

namespace corvella::app_context {

const AssetEntry* AssetTable::find(std::string_view path) const {
  for (const AssetEntry& entry : assets) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

std::span<const std::string_view> AssetTable::hashes_for_page(std::string_view page) const {
  for (const PageScriptHashes& p : page_script_hashes) {
    if (p.page == page) return p.hashes;
  }
  return {};
}

} // namespace corvella::app_context
