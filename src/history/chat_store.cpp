/*
 * Turns chat operations into queries on the two backend tables and decodes the answered rows into
 * typed records. Each method takes a client from access_ and leaves through TRY if that fails,
 * then builds its query by chaining filters and executes it. New message rows share
 * create_message_request, whether they go in singly or as a whole turn. Timestamps written for a
 * turn decide the order in which get_messages later reads it back, so the two must change
 * together.
 */
#include "history/chat_store.hpp"

#include <limits>

#include <spdlog/spdlog.h>

#include "util/random.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace corvella::history {

namespace {

constexpr const char* kSessions = "chat_sessions";
constexpr const char* kMessages = "chat_messages";

// Lets list_sessions treat an organisation id made only of whitespace like a missing one, so it
// does not filter on a value that is blank.
bool is_blank(std::string_view text) {
  return trim_unicode(text).empty();
}

} // namespace

CreateMessageRequest create_message_request(const std::optional<std::string>& message_id, std::string session_id,
                                            std::string role, Json content) {
  // created_at is left unset here; add_turn_messages fills it in, while a single added message
  // goes without one.
  return CreateMessageRequest{.id = message_id ? canonical_uuid(*message_id) : std::nullopt,
                              .session_id = std::move(session_id),
                              .role = std::move(role),
                              .content = std::move(content),
                              .metadata = std::nullopt};
}

AppResult<SupabaseChatSession> ChatStore::load_session(const std::string& session_id) const {
  spdlog::info("[SUPABASE] load_session → GET /rest/v1/chat_sessions?id=eq.{}", escaped_text(session_id));
  auto client = TRY(access_.authenticated_client());
  auto rows = TRY(client.from(kSessions).select("*").eq("id", session_id).execute<std::vector<SupabaseChatSession>>());
  // A query that matches nothing still succeeds with an empty list, so the missing session has to
  // be turned into an error here, before front() is called.
  if (rows.empty()) return fail(AppError::session("Session not found: " + session_id));
  spdlog::info("[SUPABASE] load_session → found session title={}", quoted_text(rows.front().title));
  // front() gives a reference into the vector, so without the explicit move the row would be
  // copied.
  return std::move(rows.front());
}

AppResult<std::vector<SupabaseChatSession>> ChatStore::list_sessions(const std::optional<std::string>& organization_id,
                                                                     std::optional<std::uint64_t> limit,
                                                                     std::optional<std::uint64_t> offset) const {
  spdlog::info("[SUPABASE] list_sessions → GET /rest/v1/chat_sessions (org: {}, limit: {}, offset: {})",
               optional_text(organization_id), optional_text(limit), optional_text(offset));
  // The client is obtained before the limit is looked at, so even a limit of 0 fails when no
  // client can be had.
  auto client = TRY(access_.authenticated_client());
  // Wrapping the query in a lambda gives its several exits one meeting point, so the count below
  // is logged whichever way it ends; a failure is logged as 0 sessions and then returned
  // unchanged.
  auto read = [&]() -> AppResult<std::vector<SupabaseChatSession>> {
    // A limit of 0 asks for no rows; an empty range cannot be written as a header.
    if (limit && *limit == 0) return std::vector<SupabaseChatSession>{};
    auto query = client.from(kSessions);
    query.select("*").eq("is_archived", "false");
    if (organization_id && !is_blank(*organization_id)) query.eq("organization_id", *organization_id);
    // An offset without a limit has no effect, since the range is built only in this branch.
    if (limit) {
      const std::uint64_t first = offset.value_or(0);
      constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
      // Both ends of the range are inclusive: limit 20 with offset 40 asks for rows 40 to 59. The
      // subtraction cannot wrap because a limit of 0 has already returned. If the sum would pass
      // the largest 64-bit value, the end is held at that value instead of wrapping round to a
      // small number.
      const std::uint64_t last = *limit - 1 > kMax - first ? kMax : first + *limit - 1;
      query.range(first, last);
    }
    query.order("updated_at", false);
    return query.execute<std::vector<SupabaseChatSession>>();
  };
  auto rows = read();
  spdlog::info("[SUPABASE] list_sessions → returned {} sessions", rows ? rows.value().size() : 0);
  return rows;
}

AppResult<std::vector<SupabaseChatMessage>> ChatStore::get_messages(const std::string& session_id) const {
  spdlog::info("[SUPABASE] get_messages → GET /rest/v1/chat_messages?session_id=eq.{}", escaped_text(session_id));
  auto client = TRY(access_.authenticated_client());
  // TRY inside this lambda leaves only the lambda, so a failed page still reaches the logging
  // below. The rows gathered from earlier pages are then dropped: the caller gets the whole
  // history or an error.
  auto read = [&]() -> AppResult<std::vector<SupabaseChatMessage>> {
    std::vector<SupabaseChatMessage> rows;
    for (;;) {
      auto query = client.from(kMessages);
      query.select("*").eq("session_id", session_id).order("created_at", true).then_order("id", true);
      // The number of rows already held is the next offset. With 2500 messages the requests cover
      // 0-999, 1000-1999 and 2000-2999, and the third brings 500 and ends the loop. With exactly
      // 2000, a third, empty page is needed to see the end. kHistoryPage must not exceed the
      // backend's own row cap, or a capped page would pass for the last one.
      query.range(rows.size(), rows.size() + kHistoryPage - 1);
      auto page = TRY(query.execute<std::vector<SupabaseChatMessage>>());
      const std::size_t received = page.size();
      rows.insert(rows.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
      if (received < kHistoryPage) return rows;
    }
  };
  auto rows = read();
  // The level is checked first so that the outlines, which walk through every message's blocks,
  // are built only when they will be logged.
  if (rows && spdlog::should_log(spdlog::level::debug)) {
    const auto& list = rows.value();
    spdlog::debug("[SUPABASE][DB-RESPONSE] get_messages → {} messages from database", list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string outline = "not an array";
      if (list[i].content.is_array()) {
        std::string kinds;
        for (const Json& element : list[i].content) {
          auto type = element.is_object() ? element.find("type") : element.end();
          // Elements without a string "type" are left out of the kinds but still counted: an array
          // holding a text block and a bare number gives "2 blocks: [text]".
          if (!element.is_object() || type == element.end() || !type->is_string()) continue;
          if (!kinds.empty()) kinds += ", ";
          kinds += escaped_text(type->get_ref<const std::string&>());
        }
        outline = std::to_string(list[i].content.size()) + " blocks: [" + kinds + "]";
      }
      spdlog::debug("[SUPABASE][DB-RESPONSE] Message {}/{}: id={}, role={}, content={}", i + 1, list.size(),
                    escaped_text(list[i].id), escaped_text(list[i].role), outline);
    }
  }
  spdlog::info("[SUPABASE] get_messages → returned {} messages", rows ? rows.value().size() : 0);
  return rows;
}

// Fetches just the content column. Both ids must match, so a message id belonging to another
// session yields none, which is a normal result here and not an error as in load_session.
AppResult<std::optional<Json>> ChatStore::get_message_content(const std::string& session_id,
                                                              const std::string& message_id) const {
  auto client = TRY(access_.authenticated_client());
  auto rows = TRY(client.from(kMessages)
                      .select("content")
                      .eq("id", message_id)
                      .eq("session_id", session_id)
                      .execute<std::vector<ContentRow>>());
  if (rows.empty()) return std::optional<Json>{};
  return std::optional<Json>{std::move(rows.front().content)};
}

AppResult<SupabaseChatSession> ChatStore::create_session(std::string user_id, std::string organization_id,
                                                         std::string model_id, std::optional<std::string> title) const {
  spdlog::info("[SUPABASE] create_session → POST /rest/v1/chat_sessions (org: {}, model: {})",
               escaped_text(organization_id), escaped_text(model_id));
  auto client = TRY(access_.authenticated_client());
  // The strings are moved away here, so the log line that uses them has to come before this point.
  const CreateSessionRequest body{std::move(user_id), std::move(organization_id), std::move(title),
                                  std::move(model_id)};
  auto rows = TRY(client.from(kSessions).insert<std::vector<SupabaseChatSession>>(body));
  // The caller needs the stored row, with its id, so an insert that answers with no row counts as
  // a failure.
  if (rows.empty()) return fail(AppError::supabase("Failed to create session"));
  spdlog::info("[SUPABASE] create_session → created session id={}", escaped_text(rows.front().id));
  return std::move(rows.front());
}

AppResult<SupabaseChatMessage> ChatStore::add_message_with_id(const std::optional<std::string>& message_id,
                                                              std::string session_id, std::string role,
                                                              Json content) const {
  spdlog::info("[SUPABASE] add_message → POST /rest/v1/chat_messages (role: {}, session: {})", escaped_text(role),
               escaped_text(session_id));
  auto client = TRY(access_.authenticated_client());
  // session_id and role are empty or unspecified after this move; anything that reads them belongs
  // above it.
  const auto body = create_message_request(message_id, std::move(session_id), std::move(role), std::move(content));
  auto rows = TRY(client.from(kMessages).insert<std::vector<SupabaseChatMessage>>(body));
  if (rows.empty()) return fail(AppError::supabase("Failed to create message"));
  spdlog::info("[SUPABASE] add_message → created message id={}", escaped_text(rows.front().id));
  return std::move(rows.front());
}

// Passing no id leaves the choice of one to the backend.
AppResult<SupabaseChatMessage> ChatStore::add_message(std::string session_id, std::string role, Json content) const {
  return add_message_with_id(std::nullopt, std::move(session_id), std::move(role), std::move(content));
}

AppResult<std::vector<SupabaseChatMessage>> ChatStore::add_turn_messages(const std::string& session_id,
                                                                         const std::vector<Message>& messages,
                                                                         SystemTime first) const {
  // An empty turn succeeds before a client is requested, so it needs no sign-in and sends nothing.
  if (messages.empty()) return std::vector<SupabaseChatMessage>{};
  spdlog::info("[SUPABASE] add_message → POST /rest/v1/chat_messages ({} messages of one turn, session: {})",
               messages.size(), escaped_text(session_id));
  auto client = TRY(access_.authenticated_client());
  OrderedJson body = OrderedJson::array();
  SystemTime at = first;
  for (const auto& message : messages) {
    // session_id is copied for each row, not moved, because the next message needs it again.
    auto request = create_message_request(message.id, session_id, std::string(role_text(message.role)),
                                          to_supabase_content(message));
    if (!request.id) request.id = uuid_v4();
    if (message.stopped) request.metadata = stopped_metadata();
    request.created_at = rfc3339_utc_millis(at);
    // Starting at 12:00:00.000, three messages get .000, .001 and .002. The timestamp text is in
    // milliseconds, so a smaller step could give equal times, and get_messages would then order
    // those rows by id instead of by turn order.
    at += std::chrono::milliseconds(1);
    body.push_back(request.to_json());
  }
  auto rows = TRY(client.from(kMessages).insert<std::vector<SupabaseChatMessage>>(body));
  // One stored row is expected for each message; any other count fails the whole call, and no rows
  // are handed back.
  if (rows.size() != messages.size()) return fail(AppError::supabase("Failed to create message"));
  for (const auto& row : rows) spdlog::info("[SUPABASE] add_message → created message id={}", escaped_text(row.id));
  return rows;
}

// The updated rows are not inspected, so an answer that lists none also counts as success.
AppResult<void> ChatStore::update_session_title(const std::string& session_id, std::string title) const {
  auto client = TRY(access_.authenticated_client());
  TRY(client.from(kSessions)
          .eq("id", session_id)
          .update<std::vector<SupabaseChatSession>>(UpdateSessionTitleRequest{std::move(title)}));
  return {};
}

AppResult<void> ChatStore::delete_session(const std::string& session_id) const {
  auto client = TRY(access_.authenticated_client());
  // The id filter is what confines the deletion to one session, so it must stay in the chain. The
  // count that comes back is not examined; only an error makes the call fail.
  auto deleted = client.from(kSessions).eq("id", session_id).delete_counted();
  if (!deleted) {
    // Backend errors are replaced by one fixed text, which drops their detail. Errors of other
    // kinds pass through unchanged, so the caller can still tell them apart.
    if (deleted.error().kind() == AppError::Kind::Supabase) return fail(AppError::supabase("Delete failed"));
    return fail(std::move(deleted).error());
  }
  return {};
}

} // namespace corvella::history
