#pragma once

// The signed-in person's chat history in the backend tables "chat_sessions" and "chat_messages": reads,
// writes, and the request records the writes send.
//
//   history::ChatStore store(signed_in_access());
//   auto row = TRY(store.load_session(id));
//   auto messages = TRY(store.get_messages(id));           // the whole history, oldest first
//   TRY(store.add_turn_messages(id, turn_messages));       // one insert: all of a turn's rows or none
//
// Every operation obtains a fresh client carrying the person's current token (Unauthorized before any
// request when nobody is signed in), sends its requests once, without retry, and keeps nothing. Ids and
// titles reach log lines with their control characters escaped; the token never does.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auth/signed_in_access.hpp"
#include "history/chat_rows.hpp"
#include "model/message.hpp"
#include "util/record.hpp"

namespace corvella::history {

struct CreateSessionRequest {
  std::string user_id;
  std::string organization_id;
  std::optional<std::string> title;
  std::string model_id;

  static constexpr auto json_fields() {
    using R = CreateSessionRequest;
    return record::describe<R>("struct CreateSessionRequest", Wording::Named, record::required("user_id", &R::user_id),
                               record::required("organization_id", &R::organization_id),
                               record::optional("title", &R::title), record::required("model_id", &R::model_id));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct CreateMessageRequest {
  std::optional<std::string> id;
  std::string session_id;
  std::string role;
  Json content;
  std::optional<Json> metadata;
  // Sent with the rows of a turn, which one insert stores: the backend would give them all one time.
  std::optional<std::string> created_at;

  static constexpr auto json_fields() {
    using R = CreateMessageRequest;
    return record::describe<R>("struct CreateMessageRequest", Wording::Named, record::optional("id", &R::id),
                               record::required("session_id", &R::session_id), record::required("role", &R::role),
                               record::required("content", &R::content), record::optional("metadata", &R::metadata),
                               record::optional("created_at", &R::created_at));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct UpdateSessionTitleRequest {
  std::string title;

  static constexpr auto json_fields() {
    using R = UpdateSessionTitleRequest;
    return record::describe<R>("struct UpdateSessionTitleRequest", Wording::Named,
                               record::required("title", &R::title));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The body of a new message row. The id goes in only when it reads as a UUID, and then in its canonical
// form (the table's uuid column refuses other spellings); any other id is dropped, so the backend assigns
// one. No metadata.
CreateMessageRequest create_message_request(const std::optional<std::string>& message_id, std::string session_id,
                                            std::string role, Json content);

class ChatStore {
 public:
  // Rows asked for per request when the whole history of a session is read. Hosted backends commonly
  // cap an answer at this many rows; reading on until a short page arrives never loses the newest.
  static constexpr std::uint64_t kHistoryPage = 1000;

  explicit ChatStore(SignedInAccess access) : access_(std::move(access)) {}

  // Reads.
  AppResult<SupabaseChatSession> load_session(const std::string& session_id) const;
  // Non-archived sessions, newest change first; the organisation filter only for a non-blank id; a row
  // range only with a limit.
  AppResult<std::vector<SupabaseChatSession>> list_sessions(const std::optional<std::string>& organization_id,
                                                            std::optional<std::uint64_t> limit,
                                                            std::optional<std::uint64_t> offset) const;
  // Every message of the session, oldest first (ties in id order, so pages never overlap).
  AppResult<std::vector<SupabaseChatMessage>> get_messages(const std::string& session_id) const;
  // The stored content of one message of the session; none when there is no such message.
  AppResult<std::optional<Json>> get_message_content(const std::string& session_id,
                                                     const std::string& message_id) const;

  // Writes.
  AppResult<SupabaseChatSession> create_session(std::string user_id, std::string organization_id, std::string model_id,
                                                std::optional<std::string> title) const;
  AppResult<SupabaseChatMessage> add_message_with_id(const std::optional<std::string>& message_id,
                                                     std::string session_id, std::string role, Json content) const;
  AppResult<SupabaseChatMessage> add_message(std::string session_id, std::string role, Json content) const;
  // All messages of one turn in one insert, which the backend runs as one statement: a tool_use is never
  // stored without the tool_result that answers it. Each message keeps its own id (a fresh one when it
  // has none that reads as a UUID, so every row carries the same keys). One insert gets one time on the
  // backend, and the history is read in time order: so each row carries its own, `first` for the first
  // row and one millisecond more for each next one, and a reload shows the turn in the order it ran.
  // Returns the rows stored.
  AppResult<std::vector<SupabaseChatMessage>> add_turn_messages(const std::string& session_id,
                                                                const std::vector<Message>& messages,
                                                                SystemTime first) const;
  AppResult<void> update_session_title(const std::string& session_id, std::string title) const;
  AppResult<void> delete_session(const std::string& session_id) const;

 private:
  SignedInAccess access_;
};

} // namespace corvella::history
