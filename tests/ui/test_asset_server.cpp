// Serving from an asset table: fallbacks, content types, policies with hashes and nonces, and a
// corrupted entry reported as an error.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app_context/asset_server.hpp"

namespace corvella::app_context {
namespace {

// Runs the asset server over a small table made in memory: content is compressed with Brotli,
// stored under a path, then looked up, decompressed and served. The table itself holds only views,
// so a helper class owns the paths and bytes and builds the table from them on request. The
// fixture fills it before each of its tests with pages, a script, a style sheet, an image and
// script hashes, some global and one for a single page. The tests outside the fixture use
// hand-made entries and an empty table.
struct OwnedEntry {
  std::string path;
  std::vector<unsigned char> compressed;
  std::size_t size;
};

// The size goes into the encoder as the buffer's capacity and comes back as the number of bytes
// written, so the buffer is cut to it afterwards. The check is an EXPECT because a fatal assertion
// cannot be used in a function that returns a value.
std::vector<unsigned char> brotli(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table owning its data.
class TestTable {
 public:
  // The recorded size is that of the uncompressed content, which decompression is later checked
  // against.
  void add(std::string path, std::string_view content) {
    owned_.push_back({std::move(path), brotli(content), content.size()});
  }
  // The views are rebuilt on each call, and the result refers to members of this object. Call it
  // after the last add, and don't use it once the object is gone.
  const AssetTable& table() {
    entries_.clear();
    for (const OwnedEntry& e : owned_) entries_.push_back({e.path, e.compressed, e.size, ""});
    table_ = AssetTable{entries_, globals_, pages_};
    return table_;
  }
  std::vector<std::string_view> globals_;
  std::vector<PageScriptHashes> pages_;

 private:
  // A deque leaves its elements in place when one is appended, so views of earlier entries stay
  // valid. A growing vector would move them, and with them the characters of short paths.
  std::deque<OwnedEntry> owned_;
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

constexpr std::string_view kBase = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.add("/index.html", "<html>main</html>");
    t.add("/about.html", "<style nonce=\"__CORVELLA_NONCE__\">b{}</style><script>x()</script>");
    t.add("/docs/index.html", "<html>docs</html>");
    t.add("/assets/main-abc.js", "console.log(1)");
    t.add("/assets/main-abc.css", "b{}");
    // The hex escape ends before the P, which is no hex digit, so this content is four bytes long.
    t.add("/app-icon.png", "\x89PNG");
    t.globals_ = {"'sha256-G1='", "'sha256-G2='"};
    t.pages_ = {{"/about.html", std::span<const std::string_view>(about_hashes_)}};
  }
  TestTable t;
  std::string_view about_hashes_[1] = {"'sha256-A1='"};
};

TEST_F(AssetServerTest, FindsPathsWithTheFallbacks) {
  // "/about" is answered by adding ".html", "/docs" by adding "/index.html", with or without its
  // trailing slash. Whatever is still not found gets the main page, even a missing script.
  const struct {
    std::string_view request;
    std::string_view answered_by;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/about.html", "/about.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/settings", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/assets/main-abc.js", "/assets/main-abc.js"},
  };
  const AssetTable& table = t.table();
  for (const auto& c : cases) {
    const AssetEntry* entry = resolve_asset(table, c.request);
    ASSERT_NE(entry, nullptr) << c.request;
    EXPECT_EQ(entry->path, c.answered_by) << c.request;
  }
}

TEST_F(AssetServerTest, NamesTheContentTypeOfEachKind) {
  // Only the last extension counts, as in "/w.min.mjs", and its case does not, as in "/i.PNG". An
  // unknown or absent extension gives the general binary type.
  const struct {
    std::string_view path;
    std::string_view type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/a/b.js", "text/javascript"},
      {"/w.min.mjs", "text/javascript"},
      {"/s.css", "text/css"},
      {"/i.PNG", "image/png"},
      {"/f.woff2", "font/woff2"},
      {"/v.svg", "image/svg+xml"},
      {"/x.bin", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST_F(AssetServerTest, PagesGetThePolicyWithSelfAndTheirHashesOthersNone) {
  const AssetTable& table = t.table();
  // The type follows the entry that answered, not the requested path, which has no extension here.
  // This page has no nonce placeholder, so its policy gains no nonce although a generator is
  // given.
  auto main = serve_asset(table, kBase, "/settings", [] { return std::string("n"); });
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->bytes, "<html>main</html>");
  EXPECT_EQ(main->mime_type, "text/html");
  EXPECT_EQ(*main->content_security_policy, std::string(kBase) + "; script-src 'self' 'sha256-G1=' 'sha256-G2='");

  auto script = serve_asset(table, kBase, "/assets/main-abc.js");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->bytes, "console.log(1)");
  EXPECT_FALSE(script->content_security_policy.has_value());
}

TEST_F(AssetServerTest, ReplacesTheNoncePlaceholderFreshlyPerResponse) {
  const AssetTable& table = t.table();
  int n = 0;
  // A counter in place of random nonces makes the result predictable. The second response carrying
  // nonce2 shows that the generator is asked exactly once per response.
  auto nonce = [&n] { return "nonce" + std::to_string(++n); };
  auto first = serve_asset(table, kBase, "/about.html", nonce);
  auto second = serve_asset(table, kBase, "/about.html", nonce);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->bytes, "<style nonce=\"nonce1\">b{}</style><script>x()</script>");
  EXPECT_EQ(second->bytes, "<style nonce=\"nonce2\">b{}</style><script>x()</script>");
  // The nonce joins the end of style-src behind its own "nonce-" prefix, hence the doubled word.
  // In script-src the global hashes come before the page's own.
  EXPECT_EQ(*first->content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-nonce1'; img-src 'self' data:; "
            "script-src 'self' 'sha256-G1=' 'sha256-G2=' 'sha256-A1='");
}

TEST_F(AssetServerTest, RandomNoncesDiffer) {
  EXPECT_NE(random_nonce(), random_nonce());
  EXPECT_GE(random_nonce().size(), 22u);
}

TEST(AssetServer, ACorruptedOrMisrecordedEntryIsAnErrorNotAPage) {
  const std::vector<unsigned char> garbage = {1, 2, 3, 4, 5};
  const AssetEntry broken{"/index.html", garbage, 10, ""};
  EXPECT_FALSE(decompress_entry(broken).has_value());

  const auto good = brotli("hello");
  // "hello" has five bytes, so recorded lengths of 4 and 6 must both fail: output that is too long
  // is refused as well as output that is too short.
  const AssetEntry wrong_length{"/index.html", good, 4, ""};
  EXPECT_FALSE(decompress_entry(wrong_length).has_value());
  const AssetEntry longer{"/index.html", good, 6, ""};
  auto result = decompress_entry(longer);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("instead of 6"), std::string::npos);
  const AssetEntry right{"/index.html", good, 5, ""};
  EXPECT_EQ(decompress_entry(right).value(), "hello");
}

TEST(AssetServer, AnEmptyTableAnswersNothing) {
  const AssetTable empty{};
  // The fallback to the main page needs an entry too, so without one the lookup gives null and
  // serving fails.
  EXPECT_EQ(resolve_asset(empty, "/"), nullptr);
  EXPECT_FALSE(serve_asset(empty, kBase, "/index.html").has_value());
}

} // namespace
} // namespace corvella::app_context
