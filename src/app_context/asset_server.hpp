#pragma once

// Answers a request of a window's page from the asset table: finds the entry (with the fallbacks the
// pages rely on), decompresses it, names its content type, and gives every HTML page its content
// security policy: the context's policy plus a script-src directive with the table's script hashes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_context/asset_table.hpp"
#include "util/result.hpp"

namespace corvella::app_context {

// The attribute value a page puts on an inline element that is admitted by a per-response nonce.
inline constexpr std::string_view kNoncePlaceholder = "__CORVELLA_NONCE__";

struct ServedAsset {
  std::string path;  // the table path that answered (after fallbacks)
  std::string bytes; // decompressed
  std::string mime_type;
  std::optional<std::string> content_security_policy; // HTML pages only
};

struct AssetError {
  std::string message;
};

// Decompresses one entry and checks it has its recorded length.
Result<std::string, AssetError> decompress_entry(const AssetEntry& entry);

// Content type by file extension; "application/octet-stream" for unknown kinds.
std::string_view mime_type_for(std::string_view path);

// The entry answering `path` (a URL path without query): an empty path or "/" means "/index.html";
// a path not in the table is tried with ".html" appended, then with "/index.html" appended, and
// finally answered with "/index.html". Null only when the table has no main page.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path);

// The policy of one HTML page. WebKitGTK refuses external module scripts under a script-src made of
// hashes alone (it does not match hashes against external files), so 'self' is part of script-src;
// the hashes still admit the inline scripts they list and nothing else. `style_nonce` and
// `script_nonce` (base64 text) are added to their directive when the page carries a placeholder.
std::string page_policy(std::string_view base_policy, const AssetTable& table, std::string_view page,
                        std::optional<std::string_view> style_nonce = std::nullopt,
                        std::optional<std::string_view> script_nonce = std::nullopt);

// Draws the nonce of one response (base64 of random bytes).
using NonceSource = std::function<std::string()>;
std::string random_nonce();

// Looks up, decompresses and prepares the answer for `path`. Pages carrying the nonce placeholder get
// a fresh nonce in the page and in the matching directive (style-src for <style>, script-src for
// <script>).
Result<ServedAsset, AssetError> serve_asset(const AssetTable& table, std::string_view base_policy,
                                            std::string_view path, const NonceSource& nonce = random_nonce);

} // namespace corvella::app_context
