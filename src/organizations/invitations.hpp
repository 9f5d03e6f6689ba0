#pragma once

// Invitations into an organisation through the web platform: an e-mail invitation for an address, the
// signed-in person's answer to one addressed to them (accept, decline), and the list of those still
// open. Each call takes the person's token afresh and sends exactly one request with it; nothing is
// retried and nothing is kept.
//
//   const auto access = org::program_invitation_access();
//   auto sent = TRY(org::create_organization_invite(access, org_id, {"anna@example.org", "member"}));
//   auto open = TRY(org::get_pending_organization_invites(access));
//
// The requests have no limit for the whole call: a connection that cannot be made within
// `connect_limit`, or a request whose bytes stop moving while it is sent (`send_stall_limit`), fails as
// a send error; once the request is out, the web platform's work is waited for up to `answer_limit`,
// and an answer that has begun must arrive whole within `answer_body_limit`. A create, accept or
// decline that ends at either, or whose connection broke after the request went out, may have taken
// effect: it is reported as not confirmed (kNotConfirmed), with the list to look at, never as failed.
//
// Log lines never hold an invitation token, and show an e-mail address only at debug level (the info
// lines give its length): it names a person.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/app_error.hpp"
#include "organizations/organization.hpp"

namespace corvella::org {

struct InvitationAccess {
  // The bearer token to send now (renewed first when close to expiry); its error is passed on unchanged.
  std::function<AppResult<std::string>()> access_token;
  // The web platform URL as the run environment holds it (trailing "/" allowed).
  std::string web_url;
  // A PEM file of the only authorities to trust for https; empty: the system's trust store.
  std::string ca_file;
  std::chrono::milliseconds connect_limit{std::chrono::seconds(15)};
  std::chrono::milliseconds send_stall_limit{std::chrono::seconds(30)};
  std::chrono::milliseconds answer_limit{std::chrono::seconds(300)};
  // Once an answer has begun, its whole body within this long, however slowly its bytes come.
  std::chrono::milliseconds answer_body_limit{std::chrono::seconds(60)};
};

// The words of a create, accept or decline that may have taken effect: "Invite not confirmed: ...",
// "Accept not confirmed: ...", "Decline not confirmed: ...", each naming the list that tells.
inline constexpr std::string_view kNotConfirmed = "not confirmed";

// get_valid_access_token and the run environment's web platform URL (the environment must be set).
InvitationAccess program_invitation_access();

// The web platform URL with every trailing "/" removed, followed by "/api".
std::string web_api_base_url(std::string_view web_platform_url);
// The same for the run environment (which must be set).
std::string web_api_base_url();

// Validation "Invalid organization id" for an id that cannot stand as one path segment (empty, "." or
// ".."); such an id is refused before the token is taken or anything is sent.
AppResult<void> check_organization_id(std::string_view organization_id);

// POST <base>/organizations/<id>/invites with `input` as the body; the answer's "success" as given, so
// false is a normal reply. Network "Failed to create invite: ..." when no answer came or its status is
// not 2xx (then "<status> <reason> - <body>"); Network "Failed to parse response: ..." for an answer
// without a boolean "success".
AppResult<CreateInviteResponse> create_organization_invite(const InvitationAccess& access,
                                                           std::string_view organization_id,
                                                           const CreateInviteInput& input);

// POST <base>/invites/accept {"token": ...}; the same failures worded "Failed to accept invite: ...".
// Changes nothing locally: switching to the joined organisation is the front end's choice.
AppResult<AcceptInviteResponse> accept_organization_invite(const InvitationAccess& access,
                                                           const AcceptInviteInput& input);

// POST <base>/invites/decline {"inviteId": ...}; the answer's body is not read. Failures worded
// "Failed to decline invite: ...".
AppResult<void> decline_organization_invite(const InvitationAccess& access, std::string_view invite_id);

// GET <base>/invites/me: the open invitations, in the web platform's order. Network "Failed to fetch
// pending invites: ..." for a send or status failure; Network "Failed to parse response: ..." when the
// answer is not a list of invitations (one bad entry fails the whole list).
AppResult<std::vector<PendingInvite>> get_pending_organization_invites(const InvitationAccess& access);

} // namespace corvella::org
