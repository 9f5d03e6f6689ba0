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
#include "util/time.hpp"

namespace corvella::history {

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

  static Result<SupabaseChatSession, JsonError> read(const Json& value);
  bool operator==(const SupabaseChatSession&) const = default;
};

struct SupabaseChatMessage {
  std::string id;
  std::string session_id;
  std::string role; // as stored; not checked here
  Json content;     // normally the array of content blocks; null stays null
  std::optional<Json> metadata;
  SystemTime created_at{};

  static Result<SupabaseChatMessage, JsonError> read(const Json& value);
  bool operator==(const SupabaseChatMessage&) const = default;
};

// The one column of the message-content read.
struct ContentRow {
  Json content;

  static Result<ContentRow, JsonError> read(const Json& value);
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
  OrderedJson to_json() const;
};

std::vector<SessionSummary> session_summaries(const std::vector<SupabaseChatSession>& rows);
OrderedJson to_json(const std::vector<SessionSummary>& summaries);

// The search list's entry: "updated_at" written with the offset "+00:00".
info::ChatSessionSummary search_summary(const SupabaseChatSession& row);

// One stored message as the conversation holds it. An unknown role becomes User, and a content element
// that is no readable block is left out; each with a warning. Content that is not an array gives no
// blocks.
Message to_message(const SupabaseChatMessage& row);
std::vector<Message> to_messages(const std::vector<SupabaseChatMessage>& rows);

// A loaded session with its messages in the order given: no pending files, active, no import summary.
ChatSession to_chat_session(const SupabaseChatSession& row, const std::vector<SupabaseChatMessage>& messages);

} // namespace corvella::history
