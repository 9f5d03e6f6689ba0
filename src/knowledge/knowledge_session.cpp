/*
 * Runs the sign-in, sign-out, status and organisation commands of the knowledge base on a
 * KnowledgeServices bundle, which supplies the clients, the token storage and the shared state.
 * Sign-in checks, stores and queries first and writes the state last, so a step that fails leaves
 * the held session alone. Sign-out works from the backend inwards: logout, stored pair, feed,
 * state. Listing and selecting don't use the client held in the state; they ask for an
 * authenticated one on each call and share the same membership query.
 */
#include "knowledge/knowledge_session.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "auth/signed_in_access.hpp"
#include "auth/token/token_store.hpp"
#include "config/environment.hpp"
#include "knowledge/knowledge_memberships.hpp"
#include "util/text.hpp"

namespace corvella::knowledge {
namespace {

SystemTime now_utc() {
  return std::chrono::time_point_cast<SystemTime::duration>(std::chrono::system_clock::now());
}

// `now` plus `seconds`, or none when the time cannot hold it.
std::optional<SystemTime> after_seconds(SystemTime now, std::int64_t seconds) {
  using Rep = SystemTime::rep;
  // Ticks in one second, 1000 if SystemTime counted milliseconds. SystemTime must count in seconds
  // or finer, as a coarser unit would make this 0 and the divisor with it.
  constexpr Rep kPerSecond = std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(1)).count();
  const Rep since_epoch = now.time_since_epoch().count();
  // Dividing the room that is left, instead of multiplying `seconds`, keeps the check itself from
  // overflowing. With 1000 ticks a second and room for 5500, 5 seconds pass and 6 are refused.
  if (seconds > 0 && seconds > (std::numeric_limits<Rep>::max() - since_epoch) / kPerSecond) return std::nullopt;
  if (seconds < 0 && seconds < (std::numeric_limits<Rep>::min() - since_epoch) / kPerSecond) return std::nullopt;
  return now + SystemTime::duration(seconds * kPerSecond);
}

} // namespace

// The environment, client and token lookups sit in lambdas and run at each call, whereas the
// embeddings settings are taken once, when the bundle is built.
KnowledgeServices program_knowledge_services(std::function<void()> stop_feed) {
  KnowledgeServices services;
  services.state = &knowledge_state();
  services.new_client = [] {
    const Environment& env = environment();
    return supabase::SupabaseClient(env.supabase_base(), env.anon_key, env.web_base());
  };
  services.authenticated_client = [] { return get_authenticated_client(); };
  services.signed_in_user_id = signed_in_access().signed_in_user_id;
  services.embeddings = EmbeddingsSettings::program();
  services.store_tokens = [](std::string_view access_token, std::string_view refresh_token) {
    return store_token_pair(access_token, refresh_token);
  };
  services.clear_tokens = [] { sign_out(environment().project); };
  services.stop_feed = std::move(stop_feed);
  return services;
}

AppResult<SignInResponse> knowledge_sign_in(const KnowledgeServices& services, std::string_view email,
                                            std::string_view password) {
  spdlog::info("Knowledge base sign in");
  const supabase::SupabaseClient client = services.new_client();
  const auto answer = TRY(client.sign_in_with_password(email, password));
  // Checked before anything is stored: a lifetime no time can hold makes the answer unusable.
  const auto expires_at = after_seconds(now_utc(), answer.expires_in);
  // The lifetime counts from the local clock after the answer has arrived: 3600 gives a session
  // that ends an hour from that moment.
  if (!expires_at) return fail(AppError::supabase("Invalid auth response: expires_in out of range"));
  spdlog::debug("Knowledge base sign in: access token of {} characters, refresh token of {}",
                answer.access_token.size(), answer.refresh_token.size());
  // Stored before the state is written, so the state never takes on a session whose pair could not
  // be stored.
  TRY(services.store_tokens(answer.access_token, answer.refresh_token));

  // Built from the token just received, so the membership query does not depend on reading the
  // stored pair back. The same client is kept in the state below.
  const supabase::SupabaseClient signed_in = client.with_access_token(answer.access_token);
  const auto rows = TRY(query_memberships(signed_in, std::nullopt));
  auto organizations = organizations_of(rows);
  KnowledgeUser user{answer.user.id, answer.user.email.value_or(std::string(email)), std::nullopt};

  // One exclusive write covers session, selection and client, so no reader sees the new person
  // together with the previous one's organisation or role.
  services.state->write([&](KnowledgeState& state) {
    state.auth.session = AuthSession{answer.access_token, answer.refresh_token, *expires_at, user};
    state.auth.current_org.reset();
    state.auth.role.reset();
    state.client = signed_in;
  });
  spdlog::info("Knowledge base sign in successful, {} orgs", organizations.size());
  return SignInResponse{std::move(user), std::move(organizations)};
}

void knowledge_sign_out(const KnowledgeServices& services) {
  spdlog::info("Knowledge base sign out");
  // A concurrent sign-in or selection waits until this request is over. clear() has to stay
  // outside the callback: it takes the same lock exclusively and would deadlock in here.
  services.state->read([](const KnowledgeState& state) {
    // Without a client there is no session to end at the backend, but the steps after this read
    // still run and remove a stored pair.
    if (!state.client) return;
    if (auto ended = state.client->sign_out(); !ended) {
      spdlog::warn("Knowledge base logout failed (ignored): {}", ended.error().message());
    }
  });
  services.clear_tokens();
  // An empty std::function throws when called, hence the test.
  if (services.stop_feed) services.stop_feed();
  services.state->clear();
  spdlog::info("Knowledge base signed out");
}

OrderedJson knowledge_auth_status(const KnowledgeServices& services) {
  // Copies the auth part under the lock; the JSON is then built from the copy with the lock
  // released.
  const AuthState auth = services.state->read([](const KnowledgeState& state) {
    spdlog::debug("Knowledge auth status: {}", state.debug_info());
    return state.auth;
  });
  OrderedJson reply = auth.to_json();
  // Without this test, assigning through `reply["session"]` would make up a session object for a
  // person who has none.
  if (auth.session) {
    reply["session"]["access_token"] = nullptr;
    reply["session"]["refresh_token"] = nullptr;
  }
  return reply;
}

AppResult<std::vector<OrganizationWithRole>> knowledge_list_orgs(const KnowledgeServices& services) {
  const auto client = TRY(services.authenticated_client());
  const auto rows = TRY(query_memberships(client, std::nullopt));
  auto organizations = organizations_of(rows);
  spdlog::info("Listed {} organizations", organizations.size());
  return organizations;
}

AppResult<Organization> knowledge_select_org(const KnowledgeServices& services, const std::string& organization_id) {
  const auto client = TRY(services.authenticated_client());
  const auto rows = TRY(query_memberships(client, organization_id));
  // An unknown id and an organisation the person does not belong to both give no rows, so they
  // share one message.
  if (rows.empty()) return fail(AppError::validation("Organization not found or not a member"));
  const OrgMembershipRow& first = rows.front();
  if (!first.kb_organizations) return fail(AppError::internal("Organization data missing"));
  Organization organization = organization_of(*first.kb_organizations);
  const UserRole role = parse_role(first.role);
  // Organisation and role change in the same write, so a reader cannot pair the new organisation
  // with the old role.
  services.state->write([&](KnowledgeState& state) {
    state.auth.current_org = organization;
    state.auth.role = role;
    spdlog::info("Selected organization: {} (role: {})", escaped_text(organization.name), user_role_name(role));
  });
  return organization;
}

} // namespace corvella::knowledge
