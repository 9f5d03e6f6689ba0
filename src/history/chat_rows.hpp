#pragma once

// The rows of the backend tables "chat_sessions" and "chat_messages" as every read of them arrives, and
// what they turn into: the conversation's own records and the entries of the two session lists.
//
// Rows are read strictly: keys may come in any order and unknown keys are skipped, but a required key
// that is missing, given twice or of the wrong JSON type refuses the row (and with it the whole answer).
// Timestamps must carry their offset from UTC and are held in UTC.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "info/info_records.hpp"
#include "model/message.hpp"
#include "session/chat_session.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/time.hpp"

namespace corvella::history {

// A timestamp column: RFC 3339 with its offset, held in UTC; written back in UTC.
Result<SystemTime, JsonError> read_timestamp(const Json& value);
OrderedJson write_timestamp(const SystemTime& time);
OrderedJson write_status(const SessionStatus& status);

struct SupabaseChatSession {
  std::string id;
  std::string user_id;
  std::string title;
  std::string model_id;
  bool is_archived = false;
  std::optional<SystemTime> last_message_at;
  SystemTime created_at{};
  SystemTime updated_at{};
  std::optional<std::string> preview;

  static constexpr auto json_fields() {
    using R = SupabaseChatSession;
    return record::describe<R>("struct SupabaseChatSession", Wording::Named, record::required("id", &R::id),
                               record::required("user_id", &R::user_id), record::required("title", &R::title),
                               record::required("model_id", &R::model_id),
                               record::required("is_archived", &R::is_archived),
                               record::optional("last_message_at", &R::last_message_at).read_with(&read_timestamp),
                               record::required("created_at", &R::created_at).read_with(&read_timestamp),
                               record::required("updated_at", &R::updated_at).read_with(&read_timestamp),
                               record::optional("preview", &R::preview));
  }
  static Result<SupabaseChatSession, JsonError> read(const Json& value) {
    return record::read<SupabaseChatSession>(value);
  }
  bool operator==(const SupabaseChatSession&) const = default;
};

struct SupabaseChatMessage {
  std::string id;
  std::string session_id;
  std::string role; // as stored; not checked here
  Json content;     // normally the array of content blocks; null stays null
  std::optional<Json> metadata;
  SystemTime created_at{};

  static constexpr auto json_fields() {
    using R = SupabaseChatMessage;
    return record::describe<R>("struct SupabaseChatMessage", Wording::Named, record::required("id", &R::id),
                               record::required("session_id", &R::session_id), record::required("role", &R::role),
                               record::required("content", &R::content), record::optional("metadata", &R::metadata),
                               record::required("created_at", &R::created_at).read_with(&read_timestamp));
  }
  static Result<SupabaseChatMessage, JsonError> read(const Json& value) {
    return record::read<SupabaseChatMessage>(value);
  }
  bool operator==(const SupabaseChatMessage&) const = default;
};

// The one column of the message-content read.
struct ContentRow {
  Json content;

  static constexpr auto json_fields() {
    using R = ContentRow;
    return record::describe<R>("struct Row", Wording::Named, record::required("content", &R::content));
  }
  static Result<ContentRow, JsonError> read(const Json& value) { return record::read<ContentRow>(value); }
};

// One session of the session list, and the payload of "session-inserted".
struct SessionSummary {
  std::string id;
  std::string title;
  std::string model_id;
  SystemTime created_at{};
  SystemTime updated_at{};
  SessionStatus status;
  // 1 when the session has had a message, 0 when not: the row holds no count.
  std::uint64_t message_count = 0;
  std::optional<std::string> preview;

  static SessionSummary from(const SupabaseChatSession& row);
  // Keys in field order; "preview" left out when there is none.
  static constexpr auto json_fields() {
    using R = SessionSummary;
    return record::describe<R>("struct SessionSummary", Wording::Named, record::required("id", &R::id),
                               record::required("title", &R::title), record::required("model_id", &R::model_id),
                               record::required("created_at", &R::created_at).write_with(&write_timestamp),
                               record::required("updated_at", &R::updated_at).write_with(&write_timestamp),
                               record::required("status", &R::status).write_with(&write_status),
                               record::required("message_count", &R::message_count),
                               record::optional("preview", &R::preview));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

std::vector<SessionSummary> session_summaries(const std::vector<SupabaseChatSession>& rows);
OrderedJson to_json(const std::vector<SessionSummary>& summaries);

// The search list's entry: "updated_at" written with the offset "+00:00".
info::ChatSessionSummary search_summary(const SupabaseChatSession& row);

// One stored message as the conversation holds it. An unknown role becomes User, and a content element
// that is no readable block is left out; each with a warning. Content that is not an array gives no
// blocks.
// The message row's metadata that marks an answer the person stopped while it streamed, and the test
// for it on a stored row (any other metadata, or none, is an answer that ran to its end).
Json stopped_metadata();
bool is_stopped(const std::optional<Json>& metadata);

Message to_message(const SupabaseChatMessage& row);
std::vector<Message> to_messages(const std::vector<SupabaseChatMessage>& rows);

// A loaded session with its messages in the order given: no pending files, active, no import summary.
ChatSession to_chat_session(const SupabaseChatSession& row, const std::vector<SupabaseChatMessage>& messages);

} // namespace corvella::history
