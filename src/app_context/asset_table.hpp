#pragma once

// The embedded front end: every file of the built pages under its URL path, brotli-compressed, with
// the script hashes the pages' content security policy admits. The table is generated at build time
// (tools/asset_table) and linked into the desktop program as constant data.

#include <cstddef>
#include <span>
#include <string_view>

namespace corvella::app_context {

struct AssetEntry {
  std::string_view path;                     // "/" followed by the file's path in the build output
  std::span<const unsigned char> compressed; // one complete brotli stream of the file
  std::size_t size;                          // uncompressed length in bytes
  std::string_view sha256_hex;               // digest of the uncompressed bytes, for the table's own checks
};

struct PageScriptHashes {
  std::string_view page;                    // e.g. "/about.html"
  std::span<const std::string_view> hashes; // CSP sources "'sha256-...'" of the page's inline scripts
};

struct AssetTable {
  std::span<const AssetEntry> assets;
  std::span<const std::string_view> global_script_hashes; // one per script file, admitted on every page
  std::span<const PageScriptHashes> page_script_hashes;   // one per HTML page (possibly with no hashes)

  const AssetEntry* find(std::string_view path) const;
  std::span<const std::string_view> hashes_for_page(std::string_view page) const;
};

// The table built into the program (defined by the generated source of the `corvella_ui_assets`
// library; empty when the front end is not built).
const AssetTable& embedded_asset_table();

} // namespace corvella::app_context
