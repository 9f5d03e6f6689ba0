#pragma once

// Absolute URLs as libcurl's URL parser reads and writes them: parse, take apart, change a part, and
// resolve a relative reference against one (RFC 3986). The request builders of the web platform's
// proxies use it, so a value they put into a URL lands exactly in the part they meant.
//
//   auto base = WebUrl::parse("https://web.example.com/app?x=1");
//   auto image = base->resolve("api/images/42");   // https://web.example.com/api/images/42
//   base->clear_query_and_fragment();              // https://web.example.com/app

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvella {

class WebUrl {
 public:
  // An absolute URL with a scheme and "//" after it (so it can serve as a base); none otherwise
  // ("mailto:a@b", "not a url", a relative reference).
  static std::optional<WebUrl> parse(std::string_view text);

  WebUrl(const WebUrl& other);
  WebUrl& operator=(const WebUrl& other);
  WebUrl(WebUrl&&) noexcept;
  WebUrl& operator=(WebUrl&&) noexcept;
  ~WebUrl();

  std::string text() const;
  // Lower case.
  std::string scheme() const;
  std::string host() const;
  // The port written in the URL; none when it is absent or the scheme's default.
  std::optional<std::string> port() const;
  // Whether a user name or a password is written in the URL (an empty one included).
  bool has_user_info() const;

  void clear_query_and_fragment();

  // The URL a relative reference (a path with an optional query) leads to from this one; none when it
  // cannot be resolved.
  std::optional<WebUrl> resolve(std::string_view reference) const;

 private:
  struct Handle;
  explicit WebUrl(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

} // namespace corvella
