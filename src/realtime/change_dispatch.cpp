/*
 * Turns the text frames of a realtime channel into page events in two separate steps.
 * handle_message reads a frame, records join replies in the ChannelState, and passes a database
 * change to the ChangeHandoff without emitting a page event for it. dispatch_change then asks the
 * audience for a verdict and routes the change to the emitter for its table, drops it, or emits a
 * resync notice. The second step uses no ChannelState, so it can run later and on another thread.
 * Unusable rows end in a log line or in silence, while an unreadable frame, a failed join and a
 * channel error or close are returned as errors.
 */
#include "realtime/change_dispatch.hpp"

#include <exception>

#include <spdlog/spdlog.h>

#include "history/chat_rows.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace corvella::realtime {

namespace {

// Emits one event; a failure is logged with `failure_line` (one "{}" for the reason) and the event is lost.
bool emit_or_log(EventSink& events, std::string_view name, const OrderedJson& payload,
                 fmt::format_string<std::string> failure_line) {
  try {
    events.emit(name, payload);
    return true;
  } catch (const std::exception& e) {
    // The reason is passed as a std::string because `failure_line` is a format string checked at
    // compile time against exactly that argument type.
    spdlog::error(failure_line, std::string(e.what()));
    return false;
  }
}

// Gives the log a row's shape without its values: {"id": 1, "title": "x"} becomes "[id, title]",
// an empty object "[]", and anything that is not an object "none".
std::string member_names(const Json& record) {
  if (!record.is_object()) return "none";
  std::string names;
  for (const auto& [key, value] : record.items()) {
    if (!names.empty()) names += ", ";
    names += escaped_text(key);
  }
  return "[" + names + "]";
}

// Builds a full session summary from the inserted row. A missing record or a row that
// SessionInsertPayload cannot read is logged and dropped, so the page gets either a complete
// summary or nothing.
void session_inserted(EventSink& events, const PostgresChange& change) {
  if (!change.record) {
    spdlog::warn("[LAYER 2] [NATIVE] ❌ INSERT event has no record field");
    return;
  }
  const Json& record = *change.record;
  spdlog::info("[LAYER 2] [NATIVE] INSERT event received from Supabase");
  spdlog::info("[LAYER 2] [NATIVE] Raw record keys: {}", member_names(record));
  auto row = SessionInsertPayload::read(record);
  if (!row) {
    spdlog::warn("[LAYER 2] [NATIVE] ❌ Failed to parse payload: {}", row.error().message);
    const std::string text = to_json_text(record);
    spdlog::warn("[LAYER 2] [NATIVE] Raw record: {}", LoggableContent(text));
    return;
  }
  spdlog::info("[LAYER 2] [NATIVE] ✅ Parsed session: id={}, title={}", escaped_text(row->id), escaped_text(row->title));
  history::SessionSummary summary;
  summary.id = row->id;
  summary.title = row->title;
  summary.model_id = row->model_id;
  summary.created_at = parse_datetime(row->created_at);
  summary.updated_at = parse_datetime(row->updated_at);
  // Status and message count are fixed here, not read from the row: a newly inserted session is
  // reported as active with 0 messages.
  summary.status = SessionStatus{SessionStatus::Active{}};
  summary.message_count = 0;
  spdlog::info("[LAYER 3] [DESKTOP IPC] ⚡ Emitting 'session-inserted' to frontend");
  if (emit_or_log(events, "session-inserted", summary.to_json(), "[LAYER 3] [DESKTOP IPC] ❌ Failed to emit: {}"))
    spdlog::info("[LAYER 3] [DESKTOP IPC] ✅ Event emitted successfully");
}

void session_change(EventSink& events, const PostgresChange& change) {
  if (change.type == "INSERT") return session_inserted(events, change);
  if (change.type == "UPDATE") {
    if (!change.record) return;
    // Updates go through the same reader as inserts, so an update row that this reader rejects is
    // dropped even though only its id and title are passed on.
    auto row = SessionInsertPayload::read(*change.record);
    if (!row) {
      spdlog::warn("[REALTIME] Failed to parse session update payload: {}", row.error().message);
      return;
    }
    spdlog::info("[REALTIME] Session updated: {} - title: {}", escaped_text(row->id), escaped_text(row->title));
    OrderedJson payload = {{"id", row->id}, {"title", row->title}};
    emit_or_log(events, "session-updated", payload, "[REALTIME] Failed to emit session-updated: {}");
    return;
  }
  if (change.type == "DELETE") {
    if (!change.old_record) {
      spdlog::warn("[REALTIME] DELETE event missing old_record - ensure REPLICA IDENTITY FULL is set");
      return;
    }
    const Json& old = *change.old_record;
    // A deleted row is described by `old_record`, not `record`. For a value that is not an object
    // the lookup yields end(), so it takes the same exit as a missing id; an id that is not a
    // string, such as 7, also ends here without an event.
    const auto id = old.is_object() ? old.find("id") : old.end();
    if (id == old.end() || !id->is_string()) return;
    const std::string session_id = id->get<std::string>();
    spdlog::info("[REALTIME] Session deleted: {}", escaped_text(session_id));
    emit_or_log(events, "session-deleted", OrderedJson{{"id", session_id}},
                "[REALTIME] Failed to emit session-deleted: {}");
    return;
  }
  spdlog::debug("[REALTIME] Unhandled change type: {}", escaped_text(change.type));
}

void message_change(EventSink& events, const PostgresChange& change) {
  if (change.type == "INSERT") {
    if (!change.record) {
      spdlog::warn("[REALTIME:CHAT_MESSAGES] INSERT event has no record field");
      return;
    }
    const Json& record = *change.record;
    const auto id = record.is_object() ? record.find("id") : record.end();
    // The "unknown" fallback serves only the log line below. The record is emitted whole whether
    // or not it has a usable id.
    const std::string message_id = id != record.end() && id->is_string() ? id->get<std::string>() : "unknown";
    spdlog::info("🚨 [DIAGNOSTIC] REALTIME MESSAGE-INSERTED - message_id: {}, timestamp: {}", escaped_text(message_id),
                 rfc3339_utc(now_utc()));
    spdlog::info("[REALTIME:CHAT_MESSAGES] Message inserted");
    spdlog::debug("[REALTIME:CHAT_MESSAGES] Raw record keys: {}", member_names(record));
    if (emit_or_log(events, "message-inserted", OrderedJson(record),
                    "[REALTIME:CHAT_MESSAGES] Failed to emit message-inserted: {}"))
      spdlog::debug("[REALTIME:CHAT_MESSAGES] ✅ message-inserted event emitted");
    return;
  }
  // An update of a message is logged at debug level only; the page receives no event for it.
  if (change.type == "UPDATE") {
    if (!change.record) return;
    const std::string text = to_json_text(*change.record);
    spdlog::debug("[REALTIME:CHAT_MESSAGES] Message updated (unexpected): {}", LoggableContent(text));
    return;
  }
  spdlog::debug("[REALTIME:CHAT_MESSAGES] Unhandled change type: {}", escaped_text(change.type));
}

// Expects a change the audience has already admitted, since nothing here checks that again.
void route(EventSink& events, const PostgresChange& change) {
  // The note reader goes first and itself decides whether the change is a note: an empty result
  // means the table name is tried next. A change that matches neither chat table falls off the end
  // without an event or a log line.
  if (auto note = note_change_event(change)) {
    spdlog::info("[NOTES-RT] {} on api.notes", escaped_text(change.type));
    emit_or_log(events, "note-changed", OrderedJson(*note), "[NOTES-RT] Failed to emit note-changed: {}");
    return;
  }
  if (change.table == "chat_sessions") return session_change(events, change);
  if (change.table == "chat_messages") return message_change(events, change);
}

// What the page must read again when a change's audience could not be confirmed.
OrderedJson resync_payload(const PostgresChange& change) {
  OrderedJson payload = OrderedJson::object();
  payload["table"] = change.table;
  // The new row is visited before the old one, and a key already present is not overwritten, so
  // the new row's value wins. With session_id "s2" in `record`, and "s1" plus organization_id "o1"
  // in `old_record`, the payload names "s2" and "o1". Values that are not strings are skipped, and
  // no other column is copied.
  for (const auto* row : {&change.record, &change.old_record}) {
    if (!*row || !(*row)->is_object()) continue;
    for (const char* key : {"session_id", "organization_id"}) {
      const auto named = (*row)->find(key);
      if (named != (*row)->end() && named->is_string() && !payload.contains(key)) payload[key] = *named;
    }
  }
  return payload;
}

// Unwraps the change from the payload's "data" member. A frame without that member, or with data
// that PostgresChange cannot read, is passed over, and handle_message still reports success for
// it.
void postgres_changes(const PhoenixMessage& frame, const ChangeHandoff& changes) {
  spdlog::info("[LAYER 1] [NATIVE] WebSocket message event: {}", escaped_text(frame.event));
  if (!frame.payload.is_object()) return;
  const auto data = frame.payload.find("data");
  if (data == frame.payload.end()) return;
  spdlog::info("[LAYER 1] [NATIVE] Message has 'data' field");
  auto change = PostgresChange::read(*data);
  if (!change) return;
  spdlog::info("[LAYER 1] [NATIVE] Postgres change: type={}, table={}", escaped_text(change->type),
               escaped_text(change->table));
  // The handoff takes ownership, so this must stay the last use of `change`; the log line above
  // still reads its type and table.
  changes(std::move(*change));
}

// Updates `channel` from a reply's status. A reply without a string status, or with one other than
// "ok" and "error", changes nothing and counts as success.
AppResult<void> reply(const PhoenixMessage& frame, EventSink& events, ChannelState& channel) {
  const Json& payload = frame.payload;
  const auto status = payload.is_object() ? payload.find("status") : payload.end();
  if (status == payload.end() || !status->is_string()) return {};
  if (*status == "ok") {
    // Later "ok" replies, such as those to heartbeats, stop here, so Connected is reported once
    // per connection.
    if (channel.joined) return {};
    channel.joined = true;
    spdlog::info("[REALTIME] Successfully joined channel");
    emit_status(events, ConnectionStatus::Connected);
    return {};
  }
  if (*status == "error") {
    std::string reason = "Unknown error";
    const auto response = payload.find("response");
    if (response != payload.end() && response->is_object()) {
      const auto text = response->find("reason");
      if (text != response->end() && text->is_string()) reason = text->get<std::string>();
    }
    // Only an error that comes before the join was confirmed marks it refused, which makes
    // run_channel end the connection. After a confirmed join the same reply still returns a
    // failure, but the connection logs it and reads on.
    if (!channel.joined) channel.refused = true;
    spdlog::error("[REALTIME] Join failed: {}", escaped_text(reason));
    return fail(AppError::realtime("Join failed: " + reason));
  }
  return {};
}

} // namespace

void dispatch_change(const PostgresChange& change, EventSink& events, ChangeAudience& audience) {
  switch (audience.check(change)) {
    case Verdict::Admitted:
      return route(events, change);
    case Verdict::Refused:
      return;
    case Verdict::Unconfirmed:
      // The notice carries the table and ids rather than the row, so no other column of an
      // unconfirmed change reaches the page.
      spdlog::warn("[REALTIME] A {} change on {} could not be confirmed as the person's; the page reads it again",
                   escaped_text(change.type), escaped_text(change.table));
      emit_or_log(events, kResyncEvent, resync_payload(change), "[REALTIME] Failed to emit realtime-resync: {}");
      return;
  }
}

AppResult<void> handle_message(std::string_view text, EventSink& events, ChannelState& channel,
                               const ChangeHandoff& changes) {
  auto frame = PhoenixMessage::read_text(text);
  if (!frame) return fail(AppError::realtime("Failed to parse message: " + frame.error().to_string()));
  const std::string& event = frame->event;
  if (event == "postgres_changes") {
    postgres_changes(*frame, changes);
    return {};
  }
  if (event == "phx_reply") return reply(*frame, events, channel);
  // An error or a close of the channel returns a failure without setting `refused`, so run_channel
  // logs it and keeps reading from the socket.
  if (event == "phx_error") {
    spdlog::error("[REALTIME] Channel error: {}", to_json_text(frame->payload));
    return fail(AppError::realtime("Channel error"));
  }
  if (event == "phx_close") {
    spdlog::info("[REALTIME] Channel closed by server");
    return fail(AppError::realtime("Channel closed"));
  }
  spdlog::trace("[REALTIME] Unhandled event: {}", escaped_text(event));
  return {};
}

} // namespace corvella::realtime
