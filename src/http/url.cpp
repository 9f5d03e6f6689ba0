/*
 * Parses, edits and resolves URLs through libcurl's URL API. A parsed URL lives only in a curl
 * handle, and the accessors read its parts back from there on each call. Every copy duplicates
 * that handle, so changing one object leaves the other as it was.
 */
#include "http/url.hpp"

#include <curl/curl.h>

#include "util/text.hpp"

namespace corvella {

struct WebUrl::Handle {
  CURLU* url = nullptr;

  explicit Handle(CURLU* u) : url(u) {}
  ~Handle() { curl_url_cleanup(url); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // curl allocates the text, so it is copied out and released with curl_free. An absent part and a
  // failed read both give nullopt.
  std::optional<std::string> get(CURLUPart part, unsigned int flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

WebUrl::WebUrl(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
WebUrl::WebUrl(const WebUrl& other) : handle_(std::make_unique<Handle>(curl_url_dup(other.handle_->url))) {}
WebUrl& WebUrl::operator=(const WebUrl& other) {
  if (this != &other) handle_ = std::make_unique<Handle>(curl_url_dup(other.handle_->url));
  return *this;
}
// Defaulted here, where Handle is complete, as unique_ptr needs to delete it. A moved-from object
// holds no handle: only assign to it or destroy it.
WebUrl::WebUrl(WebUrl&&) noexcept = default;
WebUrl& WebUrl::operator=(WebUrl&&) noexcept = default;
WebUrl::~WebUrl() = default;

std::optional<WebUrl> WebUrl::parse(std::string_view text) {
  // A base needs "scheme://": curl would otherwise guess or refuse in ways of its own.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || text.substr(colon + 1, 2) != "//") return std::nullopt;
  auto handle = std::make_unique<Handle>(curl_url());
  if (handle->url == nullptr) return std::nullopt;
  // curl needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  if (curl_url_set(handle->url, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  WebUrl url(std::move(handle));
  // The host as the parser writes it: a domain in lower case.
  if (auto host = url.handle_->get(CURLUPART_HOST)) {
    const std::string lower = to_lower_ascii(*host);
    curl_url_set(url.handle_->url, CURLUPART_HOST, lower.c_str(), 0);
  }
  return url;
}

std::string WebUrl::text() const {
  return handle_->get(CURLUPART_URL).value_or("");
}

std::string WebUrl::scheme() const {
  return to_lower_ascii(handle_->get(CURLUPART_SCHEME).value_or(""));
}

std::string WebUrl::host() const {
  return handle_->get(CURLUPART_HOST).value_or("");
}

std::optional<std::string> WebUrl::port() const {
  return handle_->get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
}

bool WebUrl::has_user_info() const {
  return handle_->get(CURLUPART_USER).has_value() || handle_->get(CURLUPART_PASSWORD).has_value();
}

void WebUrl::clear_query_and_fragment() {
  // A null value removes the part.
  curl_url_set(handle_->url, CURLUPART_QUERY, nullptr, 0);
  curl_url_set(handle_->url, CURLUPART_FRAGMENT, nullptr, 0);
}

std::optional<WebUrl> WebUrl::resolve(std::string_view reference) const {
  WebUrl out(*this);
  const std::string copy(reference);
  // On a handle that holds a URL, curl resolves a relative reference against it.
  if (curl_url_set(out.handle_->url, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return out;
}

} // namespace corvella
