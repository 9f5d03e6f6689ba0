/*
 * Turns stored chat rows into the records the program works with. One path serves the lists: a
 * session row becomes a SessionSummary or, with its time written differently, a search entry. The
 * other serves a loaded conversation: to_chat_session converts the message rows one by one through
 * to_message, which meets an unknown role or an unreadable block with a warning instead of failing
 * the whole session. The functions keep no state between calls and preserve the order of the rows
 * they are given.
 */
#include "history/chat_rows.hpp"

#include <spdlog/spdlog.h>

#include "errors/app_error.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"

namespace corvella::history {

namespace {

// The match is exact and case-sensitive, so "User" gives none, and the caller chooses the
// fallback.
std::optional<Role> role_of(std::string_view text) {
  if (text == "user") return Role::User;
  if (text == "assistant") return Role::Assistant;
  if (text == "system") return Role::System;
  return std::nullopt;
}

std::string block_kinds(const std::vector<ContentBlock>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    if (!out.empty()) out += ", ";
    out += block.tag();
  }
  return out;
}

} // namespace

Result<SystemTime, JsonError> read_timestamp(const Json& value) {
  if (!value.is_string()) return fail(JsonError{"invalid type: expected an RFC 3339 timestamp text"});
  auto time = parse_rfc3339(value.get_ref<const std::string&>());
  if (!time) return fail(JsonError{"invalid timestamp: expected an RFC 3339 text with its offset"});
  return *time;
}

OrderedJson write_timestamp(const SystemTime& time) {
  return rfc3339_utc(time);
}

OrderedJson write_status(const SessionStatus& status) {
  return to_ordered_json(status);
}

// The row's user_id and is_archived are not carried over; the status is Active for every row.
SessionSummary SessionSummary::from(const SupabaseChatSession& row) {
  return SessionSummary{.id = row.id,
                        .title = row.title,
                        .model_id = row.model_id,
                        .created_at = row.created_at,
                        .updated_at = row.updated_at,
                        .status = SessionStatus{SessionStatus::Active{}},
                        .message_count = row.last_message_at ? 1u : 0u,
                        .preview = row.preview};
}

std::vector<SessionSummary> session_summaries(const std::vector<SupabaseChatSession>& rows) {
  std::vector<SessionSummary> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(SessionSummary::from(row));
  return out;
}

OrderedJson to_json(const std::vector<SessionSummary>& summaries) {
  OrderedJson out = OrderedJson::array();
  for (const auto& summary : summaries) out.push_back(summary.to_json());
  return out;
}

info::ChatSessionSummary search_summary(const SupabaseChatSession& row) {
  std::string updated = rfc3339_utc(row.updated_at);
  // Relies on the text ending in a one-character UTC mark: an ending of 08:00:00Z becomes
  // 08:00:00+00:00.
  updated.replace(updated.size() - 1, 1, "+00:00"); // the search list writes UTC as an offset
  return info::ChatSessionSummary{row.id, row.title, std::move(updated), row.preview};
}

Json stopped_metadata() {
  Json out = Json::object();
  out["stopped"] = true;
  return out;
}

bool is_stopped(const std::optional<Json>& metadata) {
  if (!metadata || !metadata->is_object()) return false;
  const auto found = metadata->find("stopped");
  // Only a JSON boolean true counts: the text "true" or the number 1 reads as not stopped. The end
  // test must stay first, since an end iterator may not be dereferenced.
  return found != metadata->end() && found->is_boolean() && found->get<bool>();
}

Message to_message(const SupabaseChatMessage& row) {
  // The level is tested first because turning the whole content into text is work that only this
  // debug line needs.
  if (spdlog::should_log(spdlog::level::debug)) {
    const std::string json = to_json_text(row.content);
    spdlog::debug("[CONVERSION][RAW-JSONB] to_message → id={}, role={}, {} bytes, fingerprint {}{}",
                  escaped_text(row.id), escaped_text(row.role), json.size(), fnv1a64_hex(json), LoggableContent(json));
  }
  auto role = role_of(row.role);
  if (!role) spdlog::warn("[CHAT] Unknown message role '{}', defaulting to User", escaped_text(row.role));

  std::vector<ContentBlock> blocks;
  if (row.content.is_array()) {
    for (const Json& element : row.content) {
      auto block = ContentBlock::read(element);
      if (!block) {
        spdlog::warn("[DESERIALIZE] Failed to deserialize ContentBlock: {} - JSON: {}", block.error().message,
                     LoggableContent(to_json_text(element)));
        // Only this element is lost: of three with an unreadable second, the first and third are
        // kept in their order.
        continue;
      }
      blocks.push_back(std::move(block).value());
    }
  }
  // The kinds must be listed before the blocks are moved into the message below.
  spdlog::debug("[CONVERSION][PARSED] to_message → id={}, parsed {} blocks: [{}]", escaped_text(row.id), blocks.size(),
                block_kinds(blocks));
  return Message{.id = row.id,
                 .role = role.value_or(Role::User),
                 .content = std::move(blocks),
                 .timestamp = row.created_at,
                 .stopped = is_stopped(row.metadata)};
}

std::vector<Message> to_messages(const std::vector<SupabaseChatMessage>& rows) {
  std::vector<Message> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(to_message(row));
  return out;
}

// No message is matched against row.id, so the caller must pass the rows of this session, already
// in the order wanted.
ChatSession to_chat_session(const SupabaseChatSession& row, const std::vector<SupabaseChatMessage>& messages) {
  ChatSession session;
  session.id = row.id;
  session.title = row.title;
  session.model_id = row.model_id;
  session.created_at = row.created_at;
  session.updated_at = row.updated_at;
  session.messages = to_messages(messages);
  session.status = SessionStatus{SessionStatus::Active{}};
  return session;
}

} // namespace corvella::history
