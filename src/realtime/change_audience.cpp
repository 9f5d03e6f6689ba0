#include "realtime/change_audience.hpp"

#include <spdlog/spdlog.h>

#include "history/chat_store.hpp"
#include "organizations/organization.hpp"
#include "util/text.hpp"

namespace corvella::realtime {

namespace {

const std::string* text_member(const Json& row, const char* key) {
  if (!row.is_object()) return nullptr;
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

} // namespace

ChangeAudience::ChangeAudience(std::string user_id, AudienceLookups lookups)
    : user_id_(std::move(user_id)), lookups_(std::move(lookups)) {}

Verdict ChangeAudience::check(const PostgresChange& change) {
  Verdict verdict = Verdict::Admitted;
  for (const auto* row : {&change.record, &change.old_record}) {
    if (!*row) continue;
    const Verdict of_row = check_row(change.table, **row);
    if (of_row == Verdict::Refused) {
      spdlog::warn("[REALTIME] Dropped a {} change on {} that is not the signed-in person's", change.type,
                   escaped_text(change.table));
      return Verdict::Refused;
    }
    if (of_row == Verdict::Unconfirmed) verdict = Verdict::Unconfirmed;
  }
  return verdict;
}

Verdict ChangeAudience::check_row(const std::string& table, const Json& row) {
  // A row of these tables whose owner, session or organisation is missing, null or not a text cannot be
  // shown to be the person's, and is dropped: the page is never handed another person's title or note.
  if (table == "chat_sessions") {
    const std::string* owner = text_member(row, "user_id");
    const std::string* id = text_member(row, "id");
    if (owner == nullptr) return id == nullptr ? Verdict::Refused : owns_session(*id);
    if (*owner != user_id_) return Verdict::Refused;
    if (id != nullptr) {
      foreign_sessions_.erase(*id);
      own_sessions_.insert(*id);
    }
    return Verdict::Admitted;
  }
  if (table == "chat_messages") {
    const std::string* session = text_member(row, "session_id");
    return session == nullptr ? Verdict::Refused : owns_session(*session);
  }
  if (table == "notes") {
    const std::string* organization = text_member(row, "organization_id");
    return organization == nullptr ? Verdict::Refused : member_of(*organization);
  }
  return Verdict::Admitted;
}

Verdict ChangeAudience::owns_session(const std::string& session_id) {
  if (own_sessions_.contains(session_id)) return Verdict::Admitted;
  // A session the backend said is not the person's stays so (its owner never changes): a feed full of
  // other sessions' rows costs one lookup per session, not one per row.
  if (foreign_sessions_.contains(session_id)) return Verdict::Refused;
  if (!lookups_.session_owner) return Verdict::Unconfirmed;
  auto owner = lookups_.session_owner(session_id);
  if (!owner) {
    spdlog::warn("[REALTIME] Could not confirm the owner of session {}: {}", escaped_text(session_id),
                 owner.error().message());
    return Verdict::Unconfirmed;
  }
  if (!*owner || **owner != user_id_) {
    // Bounded, so that endless made-up ids cannot grow it without end; forgetting only costs lookups.
    if (foreign_sessions_.size() >= kRememberedForeignSessions) foreign_sessions_.clear();
    foreign_sessions_.insert(session_id);
    return Verdict::Refused;
  }
  own_sessions_.insert(session_id);
  return Verdict::Admitted;
}

Verdict ChangeAudience::member_of(const std::string& organization_id) {
  if (organizations_.contains(organization_id)) return Verdict::Admitted;
  // Read afresh on a miss: the person may have joined an organisation since the last read.
  if (!lookups_.organizations) return Verdict::Unconfirmed;
  auto ids = lookups_.organizations();
  if (!ids) {
    spdlog::warn("[REALTIME] Could not read the person's organisations: {}", ids.error().message());
    return Verdict::Unconfirmed;
  }
  organizations_ = std::set<std::string>(ids->begin(), ids->end());
  return organizations_.contains(organization_id) ? Verdict::Admitted : Verdict::Refused;
}

AudienceLookups backend_lookups(SignedInAccess access, std::chrono::milliseconds limit) {
  // A lookup that hangs holds back every page event of the feed behind it: it ends at the limit, and is
  // tried once (a failed lookup tells the page to read again, so no change is lost by not retrying).
  access.authenticated_client = [inner = std::move(access.authenticated_client),
                                 limit]() -> AppResult<supabase::SupabaseClient> {
    auto client = TRY(inner());
    return client.with_timeout(limit).with_attempts(1);
  };
  AudienceLookups lookups;
  lookups.session_owner = [access](const std::string& session_id) -> AppResult<std::optional<std::string>> {
    auto row = history::ChatStore(access).load_session(session_id);
    // A session the backend does not show the person is not theirs; any other failure leaves it open.
    if (!row && row.error().kind() == AppError::Kind::Session) return std::optional<std::string>();
    if (!row) return fail(std::move(row).error());
    return std::optional<std::string>(row->user_id);
  };
  lookups.organizations = [access]() -> AppResult<std::vector<std::string>> {
    auto client = TRY(access.authenticated_client());
    auto list = TRY(client.rpc<std::vector<org::UserOrganization>>("kb_get_my_organizations", Json::object()));
    std::vector<std::string> ids;
    for (const auto& organization : list) ids.push_back(organization.id);
    return ids;
  };
  return lookups;
}

} // namespace corvella::realtime
