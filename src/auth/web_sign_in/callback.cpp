/*
 * Checks the link that a browser sign-in comes back with and turns it into what the code exchange
 * needs. accept_web_callback takes the pending flow and passes its state to read_callback, which
 * parses the link, compares its target and state, and then looks for an error or a code. Only a
 * link that passes these checks uses up the flow; the verifier and client id then move out of it
 * beside the code. exchange_form builds the form from those three values.
 */
#include "auth/web_sign_in/callback.hpp"

#include <memory>

#include <curl/curl.h>

#include "auth/web_sign_in/pkce.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part that is absent or cannot be read comes back as an empty text. The buffer belongs to
// libcurl, so it is copied and then released with curl_free.
std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// With a repeated name the first value counts: "state=a&state=b" gives a. The pointer is valid
// only as long as the map is.
const std::string* first_value(const std::multimap<std::string, std::string>& params, const std::string& name) {
  const auto it = params.find(name); // multimap keeps insertion order among equal keys
  return it == params.end() ? nullptr : &it->second;
}

} // namespace

std::string_view callback_error_text(CallbackError error) {
  switch (error) {
    case CallbackError::NotDesktopLink:
      return "not a desktop sign-in link";
    case CallbackError::OtherSignIn:
      return "this link belongs to another sign-in";
    case CallbackError::NoCode:
      return "the sign-in link carries no code";
  }
  return "";
}

std::string WebCallbackRefused::text() const {
  switch (kind) {
    case Kind::NotPending:
      return "no sign-in through the web is pending";
    case Kind::Callback:
      return std::string(callback_error_text(callback));
    case Kind::Cancelled:
      return "the user cancelled in the browser";
  }
  return "";
}

Result<LinkParts, LinkParseError> parse_link(std::string_view text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return fail(LinkParseError{"out of memory"});
  // libcurl wants a null-terminated text, which a string_view does not promise.
  const std::string copy(text);
  // The flag lets schemes libcurl does not know through, among them the one of the desktop
  // callback link.
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(LinkParseError{curl_url_strerror(code)});
  LinkParts parts;
  parts.scheme = lower_ascii(url_part(url.get(), CURLUPART_SCHEME));
  parts.host = lower_ascii(url_part(url.get(), CURLUPART_HOST));
  parts.path = url_part(url.get(), CURLUPART_PATH);
  parts.query = url_part(url.get(), CURLUPART_QUERY);
  return parts;
}

std::multimap<std::string, std::string> query_parameters(std::string_view query) {
  // The text is split before it is decoded, so an encoded "&" or "=" stays inside its value.
  // "a=1&&b&c=x=y" gives a as "1", b as an empty value and c as "x=y"; the empty piece is skipped.
  std::multimap<std::string, std::string> params;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    params.emplace(percent_decode(name, true), percent_decode(value, true));
  }
  return params;
}

Result<std::optional<std::string>, CallbackError> read_callback(std::string_view link,
                                                                std::string_view expected_state) {
  const auto parts = parse_link(trim_unicode(link));
  if (!parts) return fail(CallbackError::NotDesktopLink);
  // Scheme and host match in either letter case because parse_link lower-cased them; the path must
  // match exactly.
  if (parts->scheme + "://" + parts->host + parts->path != kDesktopCallbackUrl) {
    return fail(CallbackError::NotDesktopLink);
  }
  const auto params = query_parameters(parts->query);
  const std::string* state = first_value(params, "state");
  // Checked before "error" and "code", so a link with another state can neither cancel nor
  // complete this sign-in.
  if (state == nullptr || *state != expected_state) return fail(CallbackError::OtherSignIn);
  if (params.contains("error")) return std::optional<std::string>{};
  const std::string* code = first_value(params, "code");
  if (code == nullptr || code->empty()) return fail(CallbackError::NoCode);
  return std::optional<std::string>{*code};
}

Result<WebCode, WebCallbackRefused> accept_web_callback(std::optional<PkceFlow>& pending, std::string_view link) {
  if (!pending || !pending->web) return fail(WebCallbackRefused{WebCallbackRefused::Kind::NotPending});
  auto read = read_callback(link, pending->web->state);
  if (!read) return fail(WebCallbackRefused{WebCallbackRefused::Kind::Callback, read.error()});
  // Moving from an optional leaves it engaged, so the reset is what actually clears the pending
  // flow. After it, a second arrival of the same link is refused as NotPending.
  PkceFlow flow = std::move(*pending);
  pending.reset();
  if (!read->has_value()) return fail(WebCallbackRefused{WebCallbackRefused::Kind::Cancelled});
  return WebCode{std::move(**read), std::move(flow.code_verifier), std::move(flow.web->client_id)};
}

TokenForm exchange_form(std::string_view code, std::string_view code_verifier, std::string_view client_id) {
  return {{"grant_type", "authorization_code"},
          {"code", std::string(code)},
          {"redirect_uri", std::string(kDesktopCallbackUrl)},
          {"client_id", std::string(client_id)},
          {"code_verifier", std::string(code_verifier)}};
}

} // namespace corvella
