/*
 * Makes the web platform's dictation calls and the relay's health check over the HTTP client it is
 * given. The platform calls share call_platform, which forms the address, sends once and hands the
 * answer to answer_of; there one exact status leads to reading the record, and other statuses go
 * to error_from_response. A failed exchange goes to transport_error instead, which picks Offline
 * or NoAnswer and logs. dictation_service chains the token, the base address, the relay pass and
 * the relay's health, and stops at the first step that fails.
 */
#include "dictation/web/ticket.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "dictation/core/relay_end.hpp"
#include "dictation/core/wire.hpp"
#include "dictation/web/readiness.hpp"
#include "dictation/web/siphash.hpp"
#include "util/serde_record.hpp"

namespace corvella::dictation {

namespace {

// What every one of the three calls shares once its answer is in: the exact success status reads the
// record, any other status is a refusal.
template <typename T>
Result<T, TicketError> answer_of(const HttpResponse& response, long success) {
  const auto status = static_cast<std::uint16_t>(response.status);
  if (response.status != success) return fail(error_from_response(status, response.body));
  auto record = read_body<T>(response.body);
  if (!record) return fail(TicketError::of(TicketError::Case::Unreadable));
  return std::move(record).value();
}

// The caller leaves the call's address empty, because it is filled in here from base and path. An
// address that cannot be formed ends as Invalid before anything is sent. The label only serves the
// warning.
template <typename T>
Result<T, TicketError> call_platform(const DictationHttp& client, const WebUrl& base, std::string_view path,
                                     DictationCall call, long success, std::string_view label) {
  const auto url = base.resolve(path);
  if (!url) return fail(TicketError::of(TicketError::Case::Invalid));
  call.url = url->text();
  auto response = client.send(call);
  if (!response) {
    // With the answer's head in, the body broke off: the read failed, not the send.
    const auto& failure = response.error();
    return fail(transport_error(label, failure.status != 0 ? "read" : "send", failure));
  }
  return answer_of<T>(response.value(), success);
}

// On Linux, 111 becomes "Connection refused (os error 111)".
std::string os_error_text(int number) {
  return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")";
}

} // namespace

Result<Ticket, JsonError> Ticket::read(const Json& value) {
  return record::read_serde<Ticket>(value);
}
Result<RelayPass, JsonError> RelayPass::read(const Json& value) {
  return record::read_serde<RelayPass>(value);
}
Result<ReleaseBody, JsonError> ReleaseBody::read(const Json& value) {
  return record::read_serde<ReleaseBody>(value);
}
Result<QuotaDetails, JsonError> QuotaDetails::read(const Json& value) {
  return record::read_serde<QuotaDetails>(value);
}
Result<QuotaBody, JsonError> QuotaBody::read(const Json& value) {
  return record::read_serde<QuotaBody>(value);
}

std::string_view service_text(Service service) {
  switch (service) {
    case Service::Offered:
      return "offered";
    case Service::NotOffered:
      return "not_offered";
    case Service::SignedOut:
      return "signed_out";
    case Service::Unreachable:
      return "unreachable";
    case Service::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn about an enumerator added without a word.
  return "failed";
}

Result<Ticket, TicketError> request_ticket(const std::string& token, const DictationHttp& client, const WebUrl& base,
                                           const TicketRequest& request) {
  // Success is exactly 201 here: a 200 would go to error_from_response and come back as a server
  // error with status 200.
  DictationCall call{"POST", {}, token, to_json_text(request.to_json())};
  return call_platform<Ticket>(client, base, "/api/dictation/ticket", std::move(call), 201, "ticket");
}

Result<RelayPass, TicketError> request_relay_pass(const std::string& token, const DictationHttp& client,
                                                  const WebUrl& base) {
  DictationCall call{"GET", {}, token, std::nullopt};
  return call_platform<RelayPass>(client, base, "/api/dictation/relay-pass", std::move(call), 200, "relay pass");
}

Result<bool, TicketError> release_ticket(std::chrono::milliseconds timeout, const DictationHttp& client,
                                         const WebUrl& base, const std::string& token, const std::string& session_id) {
  DictationCall call{"POST", {}, token, to_json_text(ReleaseRequest{session_id}.to_json())};
  // The caller's limit applies to this call; the ticket and relay pass calls leave the field as
  // DictationCall sets it.
  call.timeout = timeout;
  const ReleaseBody body =
      TRY(call_platform<ReleaseBody>(client, base, "/api/dictation/release", std::move(call), 200, "release"));
  return body.released;
}

// The wait depends only on the two arguments, so it can be computed again instead of stored.
// base_wait must not be negative, because its count passes through an unsigned type.
std::chrono::nanoseconds release_wait(std::chrono::nanoseconds base_wait, std::string_view key) {
  std::string bytes(key);
  // The extra byte is part of the hashed input: without it the same keys would get different
  // waits.
  bytes.push_back(static_cast<char>(0xFF));
  // The remainder runs from 0 to 500, so the factor runs from 750 to 1250 thousandths. A remainder
  // of 150 gives 900, which turns a base wait of 2 s into 1.8 s.
  const std::uint64_t factor = 750 + siphash13(bytes) % 501;
  // Multiplied in 128 bits, so a long base wait cannot overflow before the division.
  const auto scaled = static_cast<unsigned __int128>(static_cast<std::uint64_t>(base_wait.count())) * factor / 1000;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(scaled));
}

std::optional<std::string> health_url(std::string_view relay_url) {
  if (!relay_url_is_allowed(relay_url)) return std::nullopt;
  const auto url = WebUrl::parse(relay_url);
  if (!url) return std::nullopt;
  // Any scheme other than "wss" ends as "http", so this relies on the relay rule having been
  // applied first.
  const std::string scheme = url->scheme() == "wss" ? "https" : "http";
  const auto port = url->port();
  // Building from scheme, host and port alone drops the rest: a "wss" address with port 8443 and
  // path "/v1" becomes "https", port 8443 and "/health".
  const auto health = WebUrl::parse(scheme + "://" + url->host() + (port ? ":" + *port : "") + "/health");
  if (!health) return std::nullopt;
  return health->text();
}

Service relay_health(const DictationHttp& client, const RelayPass& pass) {
  const auto url = health_url(pass.relay_url);
  if (!url) return Service::Failed;
  DictationCall call{"GET", *url, pass.id_token, std::nullopt};
  // The token belongs to the relay's own host: a redirect elsewhere is answered as a failure.
  call.follow_redirects = false;
  const auto response = client.send(call);
  if (!response) {
    // The logged word only tells timeouts from other failures; the result is Unreachable for both.
    spdlog::warn("[DICTATION] relay health: no answer ({})", response.error().stages.timeout ? "timeout" : "connect");
    return Service::Unreachable;
  }
  return response->status == 200 ? Service::Offered : Service::Failed;
}

// The order decides the answer when several things are wrong: a missing token gives SignedOut even
// if the base address is missing too. The relay is asked only once the platform has handed out a
// pass.
Service dictation_service(const DictationAccess& access) {
  const auto token = access.web.access_token();
  if (!token) return Service::SignedOut;
  const auto base = access.base();
  if (!base) return Service::Failed;
  const auto pass = request_relay_pass(token.value(), *access.http, *base);
  if (!pass) {
    switch (pass.error().which) {
      case TicketError::Case::Unauthorized:
        return Service::SignedOut;
      case TicketError::Case::FeatureUnavailable:
        return Service::NotOffered;
      case TicketError::Case::Offline:
      case TicketError::Case::NoAnswer:
        return Service::Unreachable;
      // Among others, an unreadable pass and an address that could not be formed end here.
      default:
        return Service::Failed;
    }
  }
  return relay_health(*access.http, pass.value());
}

// Also receives success statuses that differ from the one the call expects; like other unlisted
// statuses, they become a server error that keeps the number.
TicketError error_from_response(std::uint16_t status, std::string_view body) {
  switch (status) {
    case 400:
    case 415:
      return TicketError::of(TicketError::Case::Invalid);
    case 401:
      return TicketError::of(TicketError::Case::Unauthorized);
    case 404:
      return TicketError::of(TicketError::Case::FeatureUnavailable);
    case 429: {
      const auto quota = read_body<QuotaBody>(body);
      if (!quota) return TicketError::quota_of(QuotaKind::Unknown);
      // The kind inside details wins, then the outer kind, then Unknown. A body with an outer kind
      // and empty details therefore gives the outer kind, and a body that cannot be read has
      // already given Unknown.
      if (quota->details && quota->details->kind) return TicketError::quota_of(*quota->details->kind);
      return TicketError::quota_of(quota->kind.value_or(QuotaKind::Unknown));
    }
    default:
      return TicketError::server(status);
  }
}

TicketError transport_error(std::string_view label, std::string_view stage, const HttpError& failure) {
  // The system's error number is the first I/O error of the failure's causes; it decides when it names
  // a refused connection (nobody listens: no answer) or a missing network.
  TicketError result = TicketError::of(TicketError::Case::NoAnswer);
  // Marks that the system's error number settled the case. Without it, a refused connection whose
  // connect flag is set would be turned into Offline below.
  bool decided = false;
  if (failure.os_error == ECONNREFUSED) {
    decided = true;
  } else if (failure.os_error == EHOSTUNREACH || failure.os_error == ENETUNREACH || failure.os_error == ENETDOWN) {
    result = TicketError::of(TicketError::Case::Offline);
    decided = true;
  }
  // With no deciding error number, connect alone gives Offline, while connect together with
  // timeout stays NoAnswer.
  if (!decided && failure.stages.connect && !failure.stages.timeout)
    result = TicketError::of(TicketError::Case::Offline);
  // The level is asked first so that the description is not built when the warning would be
  // dropped.
  if (spdlog::should_log(spdlog::level::warn))
    spdlog::warn("[DICTATION] {} {} failed: {} → {}", label, stage, transport_failure(failure), result.name());
  return result;
}

std::string transport_failure(const HttpError& failure) {
  std::string labels;
  for (const auto word : readiness::stage_words(failure.stages)) {
    if (!labels.empty()) labels += '+';
    labels += word;
  }
  // The words are never left empty, so the text has a beginning even when no flag is set.
  if (labels.empty()) labels = "other";
  std::string causes = failure.cause;
  // A number of 0 means there is no system error to add. With an empty cause the system's text
  // stands alone, without the arrow.
  if (failure.os_error != 0) {
    if (!causes.empty()) causes += " <- ";
    causes += os_error_text(failure.os_error);
  }
  return causes.empty() ? labels : labels + ": " + causes;
}

} // namespace corvella::dictation
