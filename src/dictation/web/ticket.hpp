#pragma once

// The web platform's three dictation calls that come before a dictation is transcribed: the ticket
// (reserved dictation time), the relay pass (the transcription relay's address and the token to present
// there) and the release of a ticket no longer needed; the relay's health check; and the answer of the
// front end's question whether dictation is offered.
//
//   auto pass = TRY(request_relay_pass(token, *access.http, base));
//   auto ticket = TRY(request_ticket(token, *access.http, base, {org_id, Language::De, false}));
//
// Each call is exactly one exchange; nothing here retries, caches or keeps state. A failure is a
// TicketError; only failures without an answer are logged here (one warning each), never a token.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/core/language.hpp"
#include "dictation/core/ticket_error.hpp"
#include "dictation/web/http_client.hpp"
#include "http/http.hpp"
#include "http/url.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::dictation {

struct TicketRequest {
  std::string organization_id;
  Language language = Language::Auto;
  bool medical = false;

  static constexpr auto json_fields() {
    using R = TicketRequest;
    return record::describe<R>(
        "struct TicketRequest", Wording::Serde, record::required("organizationId", &R::organization_id),
        record::required("language", &R::language).read_with(&read_language).write_with(&write_language),
        record::required("medical", &R::medical));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// Reserved dictation time.
struct Ticket {
  std::string session_id;
  std::uint32_t granted_seconds = 0;
  // RFC 3339, read by the task.
  std::string expires_at;

  static constexpr auto json_fields() {
    using R = Ticket;
    return record::describe<R>("struct Ticket", Wording::Serde, record::required("sessionId", &R::session_id),
                               record::required("grantedSeconds", &R::granted_seconds),
                               record::required("expiresAt", &R::expires_at));
  }
  static Result<Ticket, JsonError> read(const Json& value);
  bool operator==(const Ticket&) const = default;
};

// The relay's address and the token to present there.
struct RelayPass {
  std::string relay_url;
  std::optional<std::string> id_token;
  std::string expires_at;

  static constexpr auto json_fields() {
    using R = RelayPass;
    return record::describe<R>("struct RelayPass", Wording::Serde, record::required("relayUrl", &R::relay_url),
                               record::optional("idToken", &R::id_token),
                               record::required("expiresAt", &R::expires_at));
  }
  static Result<RelayPass, JsonError> read(const Json& value);
  bool operator==(const RelayPass&) const = default;
};

struct ReleaseRequest {
  std::string session_id;

  static constexpr auto json_fields() {
    using R = ReleaseRequest;
    return record::describe<R>("struct ReleaseRequest", Wording::Serde, record::required("sessionId", &R::session_id));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct ReleaseBody {
  bool released = false;

  static constexpr auto json_fields() {
    using R = ReleaseBody;
    return record::describe<R>("struct ReleaseBody", Wording::Serde, record::required("released", &R::released));
  }
  static Result<ReleaseBody, JsonError> read(const Json& value);
};

struct QuotaDetails {
  std::optional<QuotaKind> kind;

  static constexpr auto json_fields() {
    using R = QuotaDetails;
    return record::describe<R>("struct QuotaDetails", Wording::Serde,
                               record::optional("kind", &R::kind).read_with(&read_quota_kind));
  }
  static Result<QuotaDetails, JsonError> read(const Json& value);
};

// The body of a refusal for quota reasons (429); the inner kind takes precedence.
struct QuotaBody {
  std::optional<QuotaKind> kind;
  std::optional<QuotaDetails> details;

  static constexpr auto json_fields() {
    using R = QuotaBody;
    return record::describe<R>("struct QuotaBody", Wording::Serde,
                               record::optional("kind", &R::kind).read_with(&read_quota_kind),
                               record::optional("details", &R::details));
  }
  static Result<QuotaBody, JsonError> read(const Json& value);
};

// The answer of `dictation_service`.
enum class Service { Offered, NotOffered, SignedOut, Unreachable, Failed };

// "offered", "not_offered", "signed_out", "unreachable", "failed".
std::string_view service_text(Service service);

Result<Ticket, TicketError> request_ticket(const std::string& token, const DictationHttp& client, const WebUrl& base,
                                           const TicketRequest& request);
Result<RelayPass, TicketError> request_relay_pass(const std::string& token, const DictationHttp& client,
                                                  const WebUrl& base);
// The answer's `released`.
Result<bool, TicketError> release_ticket(std::chrono::milliseconds timeout, const DictationHttp& client,
                                         const WebUrl& base, const std::string& token, const std::string& session_id);

// The wait before a release attempt: one key always gives the same wait, different keys spread between
// 0.75 and 1.25 times `base_wait` (SipHash-1-3 of the key and a byte 0xFF, zero keys).
std::chrono::nanoseconds release_wait(std::chrono::nanoseconds base_wait, std::string_view key);

// The relay's health address: "https" for "wss", "http" for "ws", the same host and port, the path
// "/health", no query or fragment; none for an address the relay rule refuses.
std::optional<std::string> health_url(std::string_view relay_url);

// GET of the health address with the pass's token (when it has one): 200 is Offered, another status
// Failed, no answer Unreachable (with one warning), an address the rule refuses Failed.
Service relay_health(const DictationHttp& client, const RelayPass& pass);

// Whether dictation is offered: signed out without any request; the relay pass; then the relay's health.
// The pass is dropped afterwards.
Service dictation_service(const DictationAccess& access);

// A refusal by status; the body is looked at only for 429.
TicketError error_from_response(std::uint16_t status, std::string_view body);

// Offline or NoAnswer for a failure without an answer, with the warning
// "[DICTATION] {label} {stage} failed: {description} → {name}".
TicketError transport_error(std::string_view label, std::string_view stage, const HttpError& failure);

// "connect+request: <curl's text> <- <the system's text>": the stage words, then the causes outermost
// first; the words alone without causes, "other" when no stage applies.
std::string transport_failure(const HttpError& failure);

} // namespace corvella::dictation
