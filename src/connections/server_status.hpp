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
  std::string api_key; // the build's practice-server key by default
  std::chrono::milliseconds timeout{6'000};

  static PracticeServerAccess program_default();
};

// "http://<host>:<port>/vireon_live" for the trimmed host, when it is a host name (letters, digits,
// hyphens and dots; no label begins or ends with a hyphen) or an IPv4 or IPv6 address; else
// send_bad_host. A host can therefore never carry a scheme, port, path, user part or option.
Result<std::string, FailureCode> base_url_for_host(std::string_view host, std::uint16_t port = 8080);

ServerStatus server_status(std::string_view host,
                           const PracticeServerAccess& access = PracticeServerAccess::program_default());

} // namespace corvella::connections
