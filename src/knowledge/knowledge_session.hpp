#pragma once

// The knowledge base's sign-in and organisation operations behind its commands: the password sign-in
// (which replaces the program's stored sign-in), the sign-out (which ends it and stops the knowledge
// feed), the held status, and listing and selecting the person's organisations.
//
//   KnowledgeServices services = program_knowledge_services([&] { feed->stop(); });
//   auto reply = TRY(knowledge_sign_in(services, email, password));
//   TRY(knowledge_select_org(services, org_id));
//
// No lock of the state is held across a network call or a keychain write, except the shared lock
// during the logout request. Tokens are never logged, only their lengths.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/client.hpp"
#include "errors/app_error.hpp"
#include "knowledge/embeddings/embeddings_client.hpp"
#include "knowledge/knowledge_records.hpp"
#include "knowledge/knowledge_state.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::knowledge {

struct KnowledgeServices {
  SharedKnowledgeState* state = nullptr;
  // A backend client of the run environment without access token.
  std::function<supabase::SupabaseClient()> new_client;
  // A client with the program's stored sign-in (renewed when about to expire); Unauthorized without.
  std::function<AppResult<supabase::SupabaseClient>()> authenticated_client;
  // The id of the person of the program's stored sign-in; none when nobody is signed in.
  std::function<AppResult<std::optional<std::string>>()> signed_in_user_id;
  // Where the embeddings client of the state (get_embeddings_client) sends its requests.
  EmbeddingsSettings embeddings;
  // Stores a new sign-in's pair (refresh token first) / removes the stored pair.
  std::function<AppResult<void>(std::string_view access_token, std::string_view refresh_token)> store_tokens;
  std::function<void()> clear_tokens;
  // Stops the knowledge realtime feed.
  std::function<void()> stop_feed;
};

// The program's services on knowledge_state(), the run environment and the keychain.
KnowledgeServices program_knowledge_services(std::function<void()> stop_feed);

struct SignInResponse {
  KnowledgeUser user;
  std::vector<OrganizationWithRole> organizations;

  static constexpr auto json_fields() {
    using R = SignInResponse;
    return record::describe<R>("struct SignInResponse", Wording::Serde, record::required("user", &R::user),
                               record::required("organizations", &R::organizations));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// Signs in with e-mail and password, stores the pair, reads the memberships, then holds the new
// session (any selected organisation cleared). A failure leaves the state as it was; a failure of the
// membership query leaves the new pair stored.
AppResult<SignInResponse> knowledge_sign_in(const KnowledgeServices& services, std::string_view email,
                                            std::string_view password);
// Logs the held session out at the backend (any failure ignored), removes the stored pair, stops the
// knowledge feed and empties the state. Never fails.
void knowledge_sign_out(const KnowledgeServices& services);
// The held session, selected organisation and role as written for the page: the session's two tokens
// are written as null, since nothing of the page needs them.
OrderedJson knowledge_auth_status(const KnowledgeServices& services);

// The person's organisations with their roles, through the stored sign-in.
AppResult<std::vector<OrganizationWithRole>> knowledge_list_orgs(const KnowledgeServices& services);
// Selects one of the person's organisations (the first membership row's role); Validation
// "Organization not found or not a member", Internal "Organization data missing". A failure leaves
// any earlier selection in place.
AppResult<Organization> knowledge_select_org(const KnowledgeServices& services, const std::string& organization_id);

} // namespace corvella::knowledge
