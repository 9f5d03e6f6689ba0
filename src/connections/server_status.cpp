/*
 * Asks the practice server for its status and turns every result, good or bad, into a
 * ServerStatus. The host is first reduced to a form that can stand in a URL, by way of
 * practice_host and base_url_for_host, and no request is made when that fails. The HTTP status is
 * then sorted into error codes, and only a 2xx body is parsed. The API key comes from the settings
 * or the built-in default and travels in a request header.
 */
#include "connections/server_status.hpp"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <cstdint>

#include <spdlog/spdlog.h>

#include "corvella/build_settings.hpp"
#include "http/http.hpp"
#include "util/text.hpp"

namespace corvella::connections {
namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
// comparison.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A host name as a resolver takes it: labels of 1 to 63 letters, digits, hyphens and underscores, no
// label beginning or ending with a hyphen, at most 253 bytes, with one trailing dot allowed (a fully
// qualified name).
bool is_host_name(std::string_view host) {
  // Removes one dot only: "praxis." passes, while "praxis.." leaves an empty last label and is
  // refused.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  // The bound includes size() so that a name still ending in a dot gets one more round, in which
  // its empty label is refused. For "a.b", start goes 0, 2, 4 and the loop ends.
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '-' && c != '_') return false;
    }
    start = dot + 1;
  }
  return true;
}

// An IPv6 literal, bare as the database connection takes it, with an optional zone ("fe80::1%eth0").
bool is_ipv6(std::string_view host) {
  const std::size_t percent = host.find('%');
  // Without a "%" the count is npos and this is the whole text.
  const std::string_view address = host.substr(0, percent);
  if (percent != std::string_view::npos) {
    const std::string_view zone = host.substr(percent + 1);
    if (zone.empty() || !std::all_of(zone.begin(), zone.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                 c == '.';
        })) {
      return false;
    }
  }
  // inet_pton does not take a zone, so only the part before the "%" is parsed.
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, std::string(address).c_str(), &parsed) == 1;
}

// The ASCII form of an internationalised name (IDNA 2008 with the UTS #46 mapping); none when it has
// none.
std::optional<std::string> ascii_form(std::string_view name) {
  // The library allocates the result, so it is copied into a string and freed on both paths.
  char* converted = nullptr;
  const int code = ::idn2_to_ascii_8z(std::string(name).c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (code != IDN2_OK || converted == nullptr) {
    ::idn2_free(converted);
    return std::nullopt;
  }
  std::string ascii(converted);
  ::idn2_free(converted);
  return ascii;
}

// The status body: every member optional, null as absent, any other type unreadable.
std::optional<ServerStatus> read_status_body(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  ServerStatus status;
  status.ok = true;
  if (auto it = parsed->find("revision"); it != parsed->end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::nullopt;
    // A value above INT64_MAX, such as 9223372036854775808, would not fit the signed field, so the
    // body is refused instead of yielding a wrong revision.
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
  // The revision is what makes a body usable: without it, or with null, the body is unreadable,
  // whereas the other two members may be missing.
  if (!status.revision) return std::nullopt;
  return status;
}

} // namespace

// Port and timeout keep the defaults of their member initialisers; only the key has to be read.
PracticeServerAccess PracticeServerAccess::program_default() {
  PracticeServerAccess access;
  access.api_key = practice_server_api_key();
  return access;
}

std::string practice_server_api_key(const AppResult<AppConfig>& settings) {
  if (!settings) {
    spdlog::warn("[PRACTICE] the settings could not be read; the default practice-server key is used");
    return build::kPracticeServerKey;
  }
  const std::optional<std::string>& set = settings.value().practice_server_api_key;
  // An absent setting is a normal case and takes the default without a warning, unlike an
  // unreadable file or a malformed value.
  if (!set) return build::kPracticeServerKey;
  const bool six_letters =
      set->size() == 6 && std::all_of(set->begin(), set->end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (!six_letters) {
    spdlog::warn("[PRACTICE] practice_server_api_key is not 6 lower-case letters; the default key is used");
    return build::kPracticeServerKey;
  }
  return *set;
}

std::string practice_server_api_key() {
  return practice_server_api_key(load_config());
}

Result<PracticeHost, FailureCode> practice_host(std::string_view host) {
  const std::string_view trimmed = trim_unicode(host);
  // A colon can only belong to an IPv6 literal here, so "praxis:8080" is tried as one and refused.
  // This keeps a port out of the host.
  if (trimmed.find(':') != std::string_view::npos) {
    if (!is_ipv6(trimmed)) return fail(FailureCode{server_code::kBadHost});
    // For "fe80::1%eth0" the authority becomes "[fe80::1%25eth0]", while the lookup name keeps the
    // bare form.
    std::string authority = "[" + std::string(trimmed) + "]";
    // A zone's "%" is written "%25" inside a URL.
    if (const auto percent = authority.find('%'); percent != std::string::npos) authority.insert(percent + 1, "25");
    return PracticeHost{std::move(authority), std::string(trimmed)};
  }
  std::string name(trimmed);
  // Conversion comes before the name check, so the check sees the ASCII form that goes into the
  // URL. An IPv4 address passes that check as labels of digits.
  if (!is_ascii(name)) {
    auto ascii = ascii_form(name);
    if (!ascii) return fail(FailureCode{server_code::kBadHost});
    name = std::move(*ascii);
  }
  if (!is_host_name(name)) return fail(FailureCode{server_code::kBadHost});
  return PracticeHost{name, name};
}

Result<std::string, FailureCode> base_url_for_host(std::string_view host, std::uint16_t port) {
  // TRY returns the failure of practice_host straight to the caller.
  const PracticeHost found = TRY(practice_host(host));
  return "http://" + found.authority + ":" + std::to_string(port) + "/vireon_live";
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
  // A redirect is not followed, so the request and its key go no further than this host; a 302
  // ends below as server_rejected.
  request.follow_redirects = false;
  auto response = http_perform(request);
  if (!response) return ServerStatus::failed(server_code::kUnreachable);

  const long status = response->status;
  if (status >= 500 && status <= 599) return ServerStatus::failed(server_code::kServerError);
  // These codes, like 404, must be tested before the general range check, which would report them
  // all as server_rejected.
  if (status == 401 || status == 403) return ServerStatus::failed(server_code::kAuthRejected);
  if (status == 404) return ServerStatus::failed(server_code::kNotFound);
  if (status < 200 || status > 299) return ServerStatus::failed(server_code::kRejected);
  if (auto read = read_status_body(response->body)) return *read;
  return ServerStatus::failed(server_code::kUnreadable);
}

} // namespace corvella::connections
