/*
 * Turns a request path into a response: serve_asset resolves the path to a table entry,
 * decompresses it, picks a content type and, for an HTML page, fills in the nonce and builds the
 * policy. Type and policy follow the path of the entry that answered, not the one requested. The
 * policy comes last because only the page text shows which elements carry the placeholder. Nothing
 * is kept between calls, and failures travel back as AssetError.
 */
#include "app_context/asset_server.hpp"

#include <brotli/decode.h>

#include <array>
#include <cctype>
#include <utility>

#include "util/encoding.hpp"
#include "util/random.hpp"

namespace corvella::app_context {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first: for a text shorter than the suffix the subtraction would wrap
  // and substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which non-ASCII bytes have where char is
  // signed, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Name of the element whose start tag holds position `pos` ("style", "script", ...), lower case.
std::string enclosing_tag(std::string_view html, std::size_t pos) {
  const std::size_t open = html.rfind('<', pos);
  if (open == std::string_view::npos) return {};
  std::size_t end = open + 1;
  while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end]))) ++end;
  return lower(html.substr(open + 1, end - open - 1));
}

// Appends `source` to the directive `name` of `policy` (adding the directive when it is missing).
std::string add_source(std::string policy, std::string_view name, std::string_view source) {
  // Walks the policy piece by piece between semicolons. In "default-src 'self'; script-src 'self'"
  // the second piece begins with a space, which is skipped before the directive name is compared.
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    std::size_t first = start;
    while (first < end && policy[first] == ' ') ++first;
    const std::string_view directive(policy.data() + first, end - first);
    // Comparing the whole first word keeps "script-src" from matching "script-src-elem". A
    // directive without sources has no space, so substr takes it whole.
    if (directive.substr(0, directive.find(' ')) == name) {
      // The source lands before the directive's semicolon. The insert may move the buffer that
      // `directive` views, so that view must not be used afterwards.
      policy.insert(end, " " + std::string(source));
      return policy;
    }
    start = end + 1;
  }
  return policy + "; " + std::string(name) + " " + std::string(source);
}

} // namespace

Result<std::string, AssetError> decompress_entry(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  // In and out value: the room in `out` on the way in, the bytes written on the way out. A stream
  // longer than the recorded size does not fit and fails the decoder.
  std::size_t decoded = entry.size;
  const BrotliDecoderResult result = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded,
                                                             reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return fail(AssetError{"asset " + std::string(entry.path) + " does not decompress"});
  }
  // A stream that is too short still decodes successfully and only shows up here.
  if (decoded != entry.size) {
    return fail(AssetError{"asset " + std::string(entry.path) + " decompresses to " + std::to_string(decoded) +
                           " bytes instead of " + std::to_string(entry.size)});
  }
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  const std::string name = lower(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/')));
  for (const auto& [extension, type] : kTypes) {
    // The extensions include their dot, so "a.mjs" does not match ".js" and the order of the table
    // does not matter.
    if (ends_with(name, extension)) return type;
  }
  return "application/octet-stream";
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path) {
  if (path.empty() || path == "/") return table.find("/index.html");
  if (const AssetEntry* entry = table.find(path)) return entry;
  // Dropping the trailing slash makes "/about/" try "/about.html" and "/about/index.html" instead
  // of "/about/.html".
  const std::string base(ends_with(path, "/") ? path.substr(0, path.size() - 1) : path);
  if (const AssetEntry* entry = table.find(base + ".html")) return entry;
  if (const AssetEntry* entry = table.find(base + "/index.html")) return entry;
  return table.find("/index.html");
}

std::string page_policy(std::string_view base_policy, const AssetTable& table, std::string_view page,
                        std::optional<std::string_view> style_nonce, std::optional<std::string_view> script_nonce) {
  std::string script_src = "'self'";
  for (std::string_view hash : table.global_script_hashes) script_src += " " + std::string(hash);
  // Hashes are looked up by exact table path, so `page` has to be the entry's path, such as
  // "/about.html", and not the requested one.
  for (std::string_view hash : table.hashes_for_page(page)) script_src += " " + std::string(hash);
  if (script_nonce) script_src += " 'nonce-" + std::string(*script_nonce) + "'";
  std::string policy = add_source(std::string(base_policy), "script-src", script_src);
  if (style_nonce) policy = add_source(std::move(policy), "style-src", "'nonce-" + std::string(*style_nonce) + "'");
  return policy;
}

std::string random_nonce() {
  // 18 bytes are a multiple of three, so the base64 text is 24 characters without padding.
  return base64_encode(secure_random_bytes(18));
}

Result<ServedAsset, AssetError> serve_asset(const AssetTable& table, std::string_view base_policy,
                                            std::string_view path, const NonceSource& nonce) {
  const AssetEntry* entry = resolve_asset(table, path);
  if (!entry) return fail(AssetError{"no asset answers " + std::string(path)});
  ServedAsset served{std::string(entry->path), TRY(decompress_entry(*entry)), std::string(mime_type_for(entry->path)),
                     std::nullopt};
  if (!ends_with(served.path, ".html")) return served;

  // One fresh nonce per response; every placeholder of the page gets it, and the directive of each
  // element kind that carries it admits it.
  std::optional<std::string> style_nonce;
  std::optional<std::string> script_nonce;
  std::size_t at = served.bytes.find(kNoncePlaceholder);
  if (at != std::string::npos) {
    const std::string value = nonce();
    while (at != std::string::npos) {
      const std::string tag = enclosing_tag(served.bytes, at);
      // A placeholder in an element of another kind is still replaced, but adds no source to the
      // policy.
      if (tag == "style" || tag == "link") style_nonce = value;
      if (tag == "script") script_nonce = value;
      served.bytes.replace(at, kNoncePlaceholder.size(), value);
      // The search resumes behind the inserted value, so the nonce text itself is not scanned
      // again.
      at = served.bytes.find(kNoncePlaceholder, at + value.size());
    }
  }
  served.content_security_policy = page_policy(base_policy, table, served.path, style_nonce, script_nonce);
  return served;
}

} // namespace corvella::app_context
