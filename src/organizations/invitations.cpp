#include "organizations/invitations.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <optional>

#include "auth/token/token_store.hpp"
#include "config/environment.hpp"
#include "http/http.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella::org {

namespace {

// How one of the web platform calls words its failures: the start of its error texts and the names
// its error log lines give it.
struct CallWords {
  std::string_view failure; // "Failed to create invite: ..."
  std::string_view request; // "[ORG] Failed to send invite request: ..."
  std::string_view call;    // "[ORG] Create invite failed: status=..."
  std::string_view answer;  // "[ORG] Failed to parse create invite response: ..."
  // For a call that changes something: the words of a request that went out without an answer, and
  // where the person sees whether it took effect. Empty for a read.
  std::string_view unconfirmed = {};
  std::string_view check = {};
};

constexpr CallWords kCreate{"Failed to create invite",
                            "invite",
                            "Create invite",
                            "create invite",
                            "Invite not confirmed",
                            "reload the organisation's invitations to check before "
                            "inviting again"};
constexpr CallWords kAccept{"Failed to accept invite", "accept",
                            "Accept invite",           "accept invite",
                            "Accept not confirmed",    "reload your organisations and pending invitations to check"};
constexpr CallWords kDecline{"Failed to decline invite", "decline",
                             "Decline invite",           "decline invite",
                             "Decline not confirmed",    "reload your pending invitations to check"};
constexpr CallWords kPending{"Failed to fetch pending invites", "pending-invites", "Pending invites",
                             "pending invites"};

// One request to the web platform with the person's token: the successful answer, or the call's
// error (logged first). No limit for the whole call; the connect and stall limits end a dead one.
AppResult<HttpResponse> send(const InvitationAccess& access, const std::string& token, std::string method,
                             std::string url, std::optional<std::string> body, const CallWords& words) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.set("Authorization", "Bearer " + token);
  if (body) {
    request.headers.set("Content-Type", "application/json");
    request.body = std::move(*body);
  }
  request.connect_timeout = access.connect_limit;
  request.send_stall_timeout = access.send_stall_limit;
  request.answer_timeout = access.answer_limit;
  request.body_timeout = access.answer_body_limit;
  request.ca_file = access.ca_file;

  auto response = http_perform(request);
  if (!response) {
    const HttpError& error = response.error();
    spdlog::error("[ORG] Failed to send {} request: {}", words.request, error.message);
    // The request went out whole: the web platform may have done what it asked.
    if (error.stages.sent && !words.unconfirmed.empty()) {
      return fail(
          AppError::network(fmt::format("{}: the request was sent, but no complete answer came ({}). It may have "
                                        "taken effect - {}.",
                                        words.unconfirmed, error.message, words.check)));
    }
    return fail(AppError::network(std::string(words.failure) + ": " + error.message));
  }
  if (!response.value().ok()) {
    const long status = response.value().status;
    // The web platform's own message reaches the person as it was sent.
    const std::string text = decode_utf8_lossy(response.value().body);
    spdlog::error("[ORG] {} failed: status={}, body={}", words.call, status_with_reason(status), text);
    return fail(AppError::network(std::string(words.failure) + ": " + status_with_reason(status) + " - " + text));
  }
  return std::move(response).value();
}

template <typename T>
AppResult<T> parse_answer(const HttpResponse& response, const CallWords& words) {
  auto value = read_json_text<T>(response.body);
  if (!value) {
    const std::string reason = value.error().to_string();
    spdlog::error("[ORG] Failed to parse {} response: {}", words.answer, reason);
    return fail(AppError::network("Failed to parse response: " + reason));
  }
  return std::move(value).value();
}

} // namespace

InvitationAccess program_invitation_access() {
  InvitationAccess access;
  access.access_token = [] { return get_valid_access_token(); };
  access.web_url = environment().web.text;
  return access;
}

std::string web_api_base_url(std::string_view web_platform_url) {
  while (!web_platform_url.empty() && web_platform_url.back() == '/') web_platform_url.remove_suffix(1);
  return std::string(web_platform_url) + "/api";
}

std::string web_api_base_url() {
  return web_api_base_url(environment().web.text);
}

AppResult<void> check_organization_id(std::string_view organization_id) {
  // Encoded, any other id stays one path segment; these three would name the parent path (servers
  // decode "%2E%2E" back to "..") or an empty segment.
  if (organization_id.empty() || organization_id == "." || organization_id == "..") {
    spdlog::warn("[ORG] Refused an organization id that is not a path segment: '{}'", organization_id);
    return fail(AppError::validation("Invalid organization id"));
  }
  return {};
}

AppResult<CreateInviteResponse> create_organization_invite(const InvitationAccess& access,
                                                           std::string_view organization_id,
                                                           const CreateInviteInput& input) {
  spdlog::info("[ORG] Creating email invite: org_id={}, email_len={}", organization_id, input.email.size());
  spdlog::debug("[ORG] Creating email invite: email={}", input.email);
  TRY(check_organization_id(organization_id));
  const std::string token = TRY(access.access_token());
  const std::string url =
      web_api_base_url(access.web_url) + "/organizations/" + percent_encode_path_segment(organization_id) + "/invites";
  spdlog::debug("[ORG] POST {}", url);
  const auto response = TRY(send(access, token, "POST", url, to_json_text(input.to_json()), kCreate));
  auto created = TRY(parse_answer<CreateInviteResponse>(response, kCreate));
  spdlog::info("[ORG] Invite created successfully: org_id={}, email_len={}", organization_id, input.email.size());
  return created;
}

AppResult<AcceptInviteResponse> accept_organization_invite(const InvitationAccess& access,
                                                           const AcceptInviteInput& input) {
  // The token admits its holder into an organisation: only its length is logged.
  spdlog::info("[ORG] Accepting invite: token_len={}", input.token.size());
  const std::string token = TRY(access.access_token());
  const std::string url = web_api_base_url(access.web_url) + "/invites/accept";
  spdlog::debug("[ORG] POST {}", url);
  const auto response = TRY(send(access, token, "POST", url, to_json_text(input.to_json()), kAccept));
  auto accepted = TRY(parse_answer<AcceptInviteResponse>(response, kAccept));
  spdlog::info("[ORG] Invite accepted successfully: organization_id={}", accepted.organization_id);
  return accepted;
}

AppResult<void> decline_organization_invite(const InvitationAccess& access, std::string_view invite_id) {
  spdlog::info("[ORG] Declining invite: id={}", invite_id);
  const std::string token = TRY(access.access_token());
  const std::string url = web_api_base_url(access.web_url) + "/invites/decline";
  spdlog::debug("[ORG] POST {}", url);
  OrderedJson body = OrderedJson::object();
  body["inviteId"] = std::string(invite_id);
  // The answer's body is dropped unread: a success status is the whole answer.
  const auto sent = send(access, token, "POST", url, to_json_text(body), kDecline);
  if (!sent) return fail(sent.error());
  spdlog::info("[ORG] Invite declined: id={}", invite_id);
  return {};
}

AppResult<std::vector<PendingInvite>> get_pending_organization_invites(const InvitationAccess& access) {
  spdlog::info("[ORG] Fetching pending invites for the current user");
  const std::string token = TRY(access.access_token());
  const std::string url = web_api_base_url(access.web_url) + "/invites/me";
  spdlog::debug("[ORG] GET {}", url);
  const auto response = TRY(send(access, token, "GET", url, std::nullopt, kPending));
  auto invites = TRY(parse_answer<std::vector<PendingInvite>>(response, kPending));
  spdlog::info("[ORG] Pending invites fetched: count={}", invites.size());
  return invites;
}

} // namespace corvella::org
