#include "forms/change_send.hpp"

#include <exception>

#include "http/http.hpp"
#include "vireon_change/send_block.hpp"

namespace corvella::forms {

namespace change = ::vireon::change;

Result<PreparedPut, LiveCode> prepare(std::string_view host, const std::vector<change::Change>& changes,
                                      std::string_view client_version, std::uint16_t port) {
  if (auto refused = change::check_block(changes)) return fail(LiveCode{*refused});
  const std::string& client_id = changes.front().clientId;
  for (const change::Change& entry : changes) {
    if (entry.clientId != client_id) return fail(LiveCode{send_code::kMixedClientId});
  }
  // The same host rule as the status check's, so a host that passed it is sent to.
  auto base = connections::base_url_for_host(host, port);
  if (!base) return fail(LiveCode{send_code::kBadHost});
  std::string url = change::endpoint(*base);
  if (changes.size() > change::kMaxChanges) return fail(LiveCode{send_code::kTooManyChanges});
  std::string body;
  try {
    body = change::block_text(changes);
  } catch (const std::exception&) {
    return fail(LiveCode{send_code::kRequestTooLarge});
  }
  if (body.size() > change::kMaxBlockBytes) return fail(LiveCode{send_code::kRequestTooLarge});
  return PreparedPut{std::move(url), client_id, std::string(client_version), std::move(body)};
}

std::vector<std::pair<const char*, std::string>> headers(const PreparedPut& put,
                                                         const connections::PracticeServerAccess& access) {
  return {{"Content-Type", std::string(kChangeListType)},
          {"x-api-key", access.api_key},
          {"clientId", put.client_id},
          {"clientVersion", put.client_version}};
}

std::optional<std::uint16_t> send(const PreparedPut& put, const connections::PracticeServerAccess& access,
                                  std::chrono::milliseconds limit) {
  HttpRequest request;
  request.method = "PUT";
  request.url = put.url;
  for (auto& [name, value] : headers(put, access)) request.headers.set(name, std::move(value));
  request.body = put.body;
  request.timeout = limit;
  request.connect_timeout = limit;
  // The key travels with the request: it goes to the held host only, never where a redirect points.
  request.follow_redirects = false;
  // The answer's body is read and dropped; what it says does not decide anything.
  request.on_body = [](std::string_view) { return true; };
  auto response = http_perform(request);
  // An answer whose head arrived keeps its status, even when its body then broke off.
  if (!response) {
    if (response.error().status > 0) return static_cast<std::uint16_t>(response.error().status);
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(response->status);
}

} // namespace corvella::forms
