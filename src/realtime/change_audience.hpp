#pragma once

// Whose changes the page may see. The backend's row-level security decides what the feed is sent and
// stays the control; this is the second line: a change whose row names another person's session, or
// an organisation the person is not a member of, is dropped before it reaches the page, and so is a row
// whose audience cannot be shown at all (its owner, session or organisation missing, null or no text).
//
// Rules by table: "chat_sessions" rows by their "user_id" (a row with only its "id" by that session's
// owner), "chat_messages" rows by the owner of their "session_id", "notes" rows by their
// "organization_id". A session or an organisation that cannot be confirmed (not found, no answer) counts
// as not the person's. Confirmed sessions are remembered, and so are sessions the backend answered are
// not the person's; a failed lookup is not.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth/signed_in_access.hpp"
#include "errors/app_error.hpp"
#include "realtime/feed_records.hpp"

namespace corvella::realtime {

struct AudienceLookups {
  // The owner (user id) of a session as the backend shows it to the person; none when it shows none.
  std::function<AppResult<std::optional<std::string>>(const std::string& session_id)> session_owner;
  // The ids of the person's organisations.
  std::function<AppResult<std::vector<std::string>>()> organizations;
};

enum class Verdict { Admitted, Refused, Unconfirmed };

class ChangeAudience {
 public:
  ChangeAudience(std::string user_id, AudienceLookups lookups);

  // Whether the change (both of its rows) may reach the page.
  Verdict check(const PostgresChange& change);

 private:
  Verdict check_row(const std::string& table, const Json& row);
  Verdict owns_session(const std::string& session_id);
  Verdict member_of(const std::string& organization_id);

  std::string user_id_;
  AudienceLookups lookups_;
  std::set<std::string> own_sessions_;
  std::set<std::string> foreign_sessions_;
  std::set<std::string> organizations_;
};

// How many sessions found not to be the person's are remembered at most.
inline constexpr std::size_t kRememberedForeignSessions = 4096;

// The longest a lookup may take; the feed's page events wait for it.
inline constexpr std::chrono::seconds kLookupTimeLimit{3};

// The lookups of the running program: the session row and the procedure "kb_get_my_organizations",
// each with the person's current token and at most `limit` per request.
AudienceLookups backend_lookups(SignedInAccess access, std::chrono::milliseconds limit = kLookupTimeLimit);

} // namespace corvella::realtime
