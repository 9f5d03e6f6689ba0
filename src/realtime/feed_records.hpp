#pragma once

// What the chat feed reads and writes on its channel: the Phoenix channel frame, the join payload with
// its three subscriptions, the change notification and the session row inside it, the feed's status
// and the payload of "note-changed"; and the two helpers the feed needs for them (the time of a row,
// the person's id in an access token).

#include <optional>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "util/event_sink.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/time.hpp"

namespace corvella::realtime {

// One channel frame in either direction (Phoenix serializer "1.0.0", the object form).
struct PhoenixMessage {
  std::string topic;
  std::string event;
  Json payload; // any value, null included
  std::optional<std::string> ref;

  // Compact JSON with the keys in the order topic, event, payload, ref ("ref": null when absent).
  std::string to_text() const;
  // Exactly one JSON object: "topic" and "event" strings, "payload" any value (all three required),
  // "ref" a string or null; other keys are passed over; a repeated key refuses the frame.
  static Result<PhoenixMessage, JsonError> read_text(std::string_view text);
  static constexpr auto json_fields() {
    using R = PhoenixMessage;
    return record::describe<R>("struct PhoenixMessage", Wording::Serde, record::required("topic", &R::topic),
                               record::required("event", &R::event), record::required("payload", &R::payload),
                               record::optional("ref", &R::ref));
  }
  static Result<PhoenixMessage, JsonError> read(const Json& value) { return record::read<PhoenixMessage>(value); }

  bool operator==(const PhoenixMessage&) const = default;
};

// One changed row as the realtime service announces it (the "data" of a "postgres_changes" frame).
struct PostgresChange {
  std::string type; // "INSERT", "UPDATE" or "DELETE" as sent
  std::string table;
  std::string schema;
  std::optional<Json> record;     // null reads as none
  std::optional<Json> old_record; // null reads as none

  static constexpr auto json_fields() {
    using R = PostgresChange;
    return record::describe<R>("struct PostgresChange", Wording::Serde, record::required("type", &R::type),
                               record::required("table", &R::table), record::required("schema", &R::schema),
                               record::optional("record", &R::record), record::optional("old_record", &R::old_record));
  }
  static Result<PostgresChange, JsonError> read(const Json& value) { return record::read<PostgresChange>(value); }
};

// A "chat_sessions" row as the feed reads it: five required texts, other columns passed over.
struct SessionInsertPayload {
  std::string id;
  std::string title;
  std::string model_id;
  std::string created_at;
  std::string updated_at;

  static constexpr auto json_fields() {
    using R = SessionInsertPayload;
    return record::describe<R>("struct SessionInsertPayload", Wording::Serde, record::required("id", &R::id),
                               record::required("title", &R::title), record::required("model_id", &R::model_id),
                               record::required("created_at", &R::created_at),
                               record::required("updated_at", &R::updated_at));
  }
  static Result<SessionInsertPayload, JsonError> read(const Json& value) {
    return record::read<SessionInsertPayload>(value);
  }
};

enum class ConnectionStatus { Connecting, Connected, Reconnecting, Failed, Disconnected };

// "connecting", "connected", ... as the event carries it.
std::string_view status_text(ConnectionStatus status);
// "Connecting", "Connected", ... for log lines.
std::string_view status_name(ConnectionStatus status);

// Emits "realtime-status" with the status as a bare JSON string; never fails.
void emit_status(EventSink& events, ConnectionStatus status);

inline constexpr std::string_view kFeedTopic = "realtime:postgres_changes";

// {"access_token": ..., "config": {"postgres_changes": [sessions of this person, messages, notes]}},
// every object's keys in ascending order.
Json join_payload(std::string_view user_id, std::string_view access_token);

// {"eventType", "new", "old"} for a change of the table "notes" (any schema), a missing row as null;
// none for any other table.
std::optional<Json> note_change_event(const PostgresChange& change);

// The moment an RFC 3339 text (any offset) denotes, in UTC; the current time when it does not parse.
SystemTime parse_datetime(std::string_view text);

// The "sub" claim of an access token, read without checking its signature; Auth errors "Invalid JWT
// format", "Failed to decode JWT payload: {}", "Invalid UTF-8 in JWT payload: {}", "Invalid JSON in
// JWT payload: {}" and "Missing 'sub' claim in JWT".
AppResult<std::string> extract_user_id_from_jwt(std::string_view token);

} // namespace corvella::realtime
