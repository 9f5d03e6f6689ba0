#pragma once

// The practice server's status, asked over its HTTP interface ("/serverstatus" on port 8080 under
// "vireon_live"). The answer is always a status record: a host that is no plain host name or IP
// address, no answer, a refusing status or an unreadable body each give ok false with a short code.
//
// The interface expects the practice-server key in "x-api-key"; the key is sent to the practice server
// only and never logged.
//
//   ServerStatus status = server_status("praxis-server");   // {ok, revision, ..., error_code}

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/app_config.hpp"
#include "connections/failure_code.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::connections {

namespace server_code {
inline constexpr const char* kBadHost = "send_bad_host";
inline constexpr const char* kClientUnavailable = "send_client_unavailable";
inline constexpr const char* kUnreachable = "server_unreachable";
inline constexpr const char* kServerError = "server_error";
inline constexpr const char* kAuthRejected = "server_auth_rejected";
inline constexpr const char* kNotFound = "server_not_found";
inline constexpr const char* kRejected = "server_rejected";
inline constexpr const char* kUnreadable = "server_status_unreadable";
} // namespace server_code

struct ServerStatus {
  bool ok = false;
  std::optional<std::int64_t> revision;
  std::optional<bool> update_in_progress;
  std::optional<std::string> server_number;
  std::optional<std::string> error_code;

  static ServerStatus failed(std::string code) {
    return {false, std::nullopt, std::nullopt, std::nullopt, std::move(code)};
  }
  // "ok", "revision", "update_in_progress" (left out when absent), "server_number", "error_code".
  static constexpr auto json_fields() {
    using R = ServerStatus;
    return record::describe<R>(
        "ServerStatus", Wording::Named, record::required("ok", &R::ok), record::nullable("revision", &R::revision),
        record::optional("update_in_progress", &R::update_in_progress),
        record::nullable("server_number", &R::server_number), record::nullable("error_code", &R::error_code));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const ServerStatus&) const = default;
};

// Where the practice server listens and how it is asked. Tests point `port` at a fake server.
struct PracticeServerAccess {
  std::uint16_t port = 8080;
  std::string api_key; // the installation's practice_server_api_key (practice_server_api_key())
  std::chrono::milliseconds timeout{6'000};

  // Port 8080, the key of practice_server_api_key() read now, the 6-second limit.
  static PracticeServerAccess program_default();
};

// The installation's setting "practice_server_api_key" in the settings file, read anew on each call;
// the program's default key while the setting is absent, unreadable, or not 6 lower-case letters (the
// form the practice server takes; such a value is reported in the log, never shown).
std::string practice_server_api_key();
// The same decision on a given settings read, for tests.
std::string practice_server_api_key(const AppResult<AppConfig>& settings);

// The practice server's host as the URL and the name lookup take it: the database connection's host,
// trimmed, accepted exactly when that connection could reach it. A host name (letters, digits, hyphens
// and underscores in labels of at most 63, no hyphen at a label's edge, one trailing dot allowed), an internationalised
// name in its ASCII form ("xn--"), an IPv4 address, or a bare IPv6 address (with an optional zone), which the URL
// writes in brackets. Anything else is send_bad_host, so a host can never carry a scheme, port, path,
// user part or option.
struct PracticeHost {
  std::string authority; // "praxis-server", "xn--mnchen-3ya.de", "[fe80::1%25eth0]"
  std::string lookup;    // the name to resolve: the same without the brackets and the URL's "%25"
};
Result<PracticeHost, FailureCode> practice_host(std::string_view host);

// "http://<authority>:<port>/vireon_live" of practice_host; send_bad_host for a host it refuses. The
// status check and the change block's send both build their URLs with it.
Result<std::string, FailureCode> base_url_for_host(std::string_view host, std::uint16_t port = 8080);

ServerStatus server_status(std::string_view host,
                           const PracticeServerAccess& access = PracticeServerAccess::program_default());

} // namespace corvella::connections
