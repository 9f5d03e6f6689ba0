#include "connections/server_status.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>

#include "corvella/build_settings.hpp"
#include "http/http.hpp"
#include "util/text.hpp"

namespace corvella::connections {
namespace {

bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '-') return false;
    }
    start = dot + 1;
  }
  return true;
}

bool is_ipv6(std::string_view host) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, std::string(host).c_str(), &address) == 1;
}

// The status body: every member optional, null as absent, any other type unreadable.
std::optional<ServerStatus> read_status_body(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  ServerStatus status;
  status.ok = true;
  if (auto it = parsed->find("revision"); it != parsed->end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    status.revision = it->get<std::int64_t>();
  }
  if (auto it = parsed->find("updateInProgress"); it != parsed->end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    status.update_in_progress = it->get<bool>();
  }
  if (auto it = parsed->find("serverNumber"); it != parsed->end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    status.server_number = it->get<std::string>();
  }
  if (!status.revision) return std::nullopt;
  return status;
}

} // namespace

PracticeServerAccess PracticeServerAccess::program_default() {
  PracticeServerAccess access;
  access.api_key = build::kPracticeServerKey;
  return access;
}

Result<std::string, FailureCode> base_url_for_host(std::string_view host, std::uint16_t port) {
  const std::string_view trimmed = trim_unicode(host);
  std::string authority;
  if (is_host_name(trimmed)) {
    authority = std::string(trimmed);
  } else if (is_ipv6(trimmed)) {
    authority = "[" + std::string(trimmed) + "]";
  } else {
    return fail(FailureCode{server_code::kBadHost});
  }
  return "http://" + authority + ":" + std::to_string(port) + "/vireon_live";
}

ServerStatus server_status(std::string_view host, const PracticeServerAccess& access) {
  auto base = base_url_for_host(host, access.port);
  if (!base) return ServerStatus::failed(base.error().code);

  HttpRequest request;
  request.method = "GET";
  request.url = *base + "/serverstatus";
  request.headers.set("x-api-key", access.api_key);
  request.timeout = access.timeout;
  request.connect_timeout = access.timeout;
  request.follow_redirects = false;
  auto response = http_perform(request);
  if (!response) return ServerStatus::failed(server_code::kUnreachable);

  const long status = response->status;
  if (status >= 500 && status <= 599) return ServerStatus::failed(server_code::kServerError);
  if (status == 401 || status == 403) return ServerStatus::failed(server_code::kAuthRejected);
  if (status == 404) return ServerStatus::failed(server_code::kNotFound);
  if (status < 200 || status > 299) return ServerStatus::failed(server_code::kRejected);
  if (auto read = read_status_body(response->body)) return *read;
  return ServerStatus::failed(server_code::kUnreadable);
}

} // namespace corvella::connections
