// The table built into the program from the real front-end build: every entry decompresses to its
// recorded length and digest, every script's hash is admitted, and the pages the windows open exist.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../../tools/asset_table/inline_scripts.hpp"
#include "app_context/asset_server.hpp"
#include "app_context/asset_table.hpp"
#include "util/digest.hpp"
#include "util/encoding.hpp"

namespace corvella::app_context {
namespace {

// Checks the asset table built into the program against values computed afresh from its own
// content. Each entry is decompressed, and its length, digest and script hashes are compared with
// the recorded ones. Hashes are rebuilt in the form a policy lists them, a quoted "sha256-"
// followed by the base64 of the binary digest, so they can be compared as plain text. The last
// test serves the About page to see its nonce and hash arrive in the response.
std::string csp_hash(std::string_view bytes) {
  return "'sha256-" + base64_encode(sha256(bytes)) + "'";
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::span<const std::string_view> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

TEST(EmbeddedAssets, EveryEntryDecompressesToItsRecordedLengthAndDigest) {
  const AssetTable& table = embedded_asset_table();
  // With an empty table the loop below would pass without checking anything.
  ASSERT_FALSE(table.assets.empty());
  for (const AssetEntry& entry : table.assets) {
    SCOPED_TRACE(std::string(entry.path));
    EXPECT_TRUE(entry.path.starts_with("/"));
    auto bytes = decompress_entry(entry);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(bytes->size(), entry.size);
    EXPECT_EQ(sha256_hex(*bytes), entry.sha256_hex);
  }
}

TEST(EmbeddedAssets, EveryScriptFileHasItsHashInTheGlobalList) {
  const AssetTable& table = embedded_asset_table();
  std::size_t scripts = 0;
  for (const AssetEntry& entry : table.assets) {
    if (!ends_with(entry.path, ".js") && !ends_with(entry.path, ".mjs")) continue;
    ++scripts;
    auto bytes = decompress_entry(entry);
    ASSERT_TRUE(bytes.has_value());
    // The hash is taken over the decompressed bytes, because those are what the browser receives
    // and hashes.
    EXPECT_TRUE(contains(table.global_script_hashes, csp_hash(*bytes))) << entry.path;
  }
  // Finding each script's hash would not reveal one left over from a removed script, but the count
  // does. It counts files, so two scripts with equal bytes need two entries.
  EXPECT_EQ(table.global_script_hashes.size(), scripts);
}

TEST(EmbeddedAssets, EachPageListsExactlyTheHashesOfItsInlineScripts) {
  const AssetTable& table = embedded_asset_table();
  for (const AssetEntry& entry : table.assets) {
    if (!ends_with(entry.path, ".html")) continue;
    SCOPED_TRACE(std::string(entry.path));
    auto bytes = decompress_entry(entry);
    ASSERT_TRUE(bytes.has_value());
    const auto scripts = asset_table::inline_scripts(*bytes);
    const auto hashes = table.hashes_for_page(entry.path);
    // The loop below indexes the hashes by script position, so a difference in length has to stop
    // the test first. The order must match as well.
    ASSERT_EQ(hashes.size(), scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i) EXPECT_EQ(hashes[i], csp_hash(scripts[i]));
  }
  // The About page is the one page with an inline script; the others have none.
  EXPECT_EQ(table.hashes_for_page("/about.html").size(), 1u);
  EXPECT_TRUE(table.hashes_for_page("/index.html").empty());
  EXPECT_TRUE(table.hashes_for_page("/indicator.html").empty());
}

TEST(EmbeddedAssets, HoldsThePagesTheWindowsOpen) {
  const AssetTable& table = embedded_asset_table();
  for (std::string_view page : {"/index.html", "/about.html", "/indicator.html", "/app-icon.png"}) {
    EXPECT_NE(table.find(page), nullptr) << page;
  }
  // A fixed nonce lets the test search for the exact attribute in the page.
  auto about = serve_asset(table, "default-src 'self'", "/about.html", [] { return std::string("abc"); });
  ASSERT_TRUE(about.has_value());
  EXPECT_NE(about->bytes.find("nonce=\"abc\""), std::string::npos);
  // No placeholder may remain anywhere in the page, so replacing only the first would fail here.
  EXPECT_EQ(about->bytes.find(kNoncePlaceholder), std::string::npos);
  EXPECT_NE(about->content_security_policy->find(std::string(table.hashes_for_page("/about.html")[0])),
            std::string::npos);
}

} // namespace
} // namespace corvella::app_context
