#pragma once

// Where the pages of the windows come from. The shell serves every request of its custom URI scheme
// ("corvella-app://localhost/<path>") from one AssetProvider; the embedded front end implements it
// with its compressed asset table, the built-in fallback with a few small pages.

#include <optional>
#include <string>
#include <string_view>

namespace corvella::platform {

// The URI scheme and origin the pages are served from. The content security policy names this origin
// (its 'self'), so the asset table and the policy builder use these constants too.
inline constexpr std::string_view kAssetScheme = "corvella-app";
inline constexpr std::string_view kAssetOrigin = "corvella-app://localhost";

struct Asset {
  // The file's bytes, already decompressed.
  std::string bytes;
  // MIME type sent with the response, e.g. "text/html" or "application/javascript".
  std::string mime_type;
  // The page's content security policy, sent as the response's Content-Security-Policy header and
  // enforced by the web view. Absent for assets that are not pages (scripts, styles, images).
  std::optional<std::string> content_security_policy;
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;

  // `path` is the URL path of the request, starting with "/", without query or fragment
  // ("/index.html", "/assets/main-1a2b.js"; "/" for the origin itself). Absent: the shell answers
  // "not found". Fallbacks (e.g. "/" to "/index.html") are the provider's to apply. Called on the
  // main thread; must not block on the network.
  virtual std::optional<Asset> load(std::string_view path) const = 0;
};

} // namespace corvella::platform
