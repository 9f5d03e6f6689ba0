#pragma once

// The main road of the application: one chat message of the person, from the send command through the
// conversation engine and back.
//
// The session and its history are loaded afresh, the person's message is appended and stored at once
// (its row gets the backend's id), a cloud chat backend is registered when the engine has none and the
// person is signed in, and the turn runs while the engine is held for reading and the turn's own token
// is in the cancellation slot. The turn's messages are stored in one insert (all of them or none, so a
// tool_use never lands without its tool_result); a turn that fails still stores the rounds it
// completed, then tells the window with "stream-error" naming the session. The first message of a
// session starts the title task.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversation/session_title.hpp"
#include "conversation/tool_round.hpp"
#include "engine/engine_state.hpp"
#include "errors/app_error.hpp"
#include "history/chat_store.hpp"
#include "model/ai_model.hpp"
#include "model/message.hpp"
#include "session/chat_session.hpp"
#include "util/event_sink.hpp"
#include "web_api/web_access.hpp"

namespace corvella::conversation {

inline constexpr std::string_view kStreamErrorEvent = "stream-error";

struct SendMessageRequest {
  std::string session_id;
  std::string content;
  std::vector<FileAttachment> files;
  std::vector<FileRefSummary> attachments;
};

// Everything the main road reaches; the program's own is composed by the send command, tests point
// each at their fakes.
struct ConversationServices {
  // Never null; outlives every call.
  engine::EngineState* engine = nullptr;
  history::ChatStore store;
  web_api::WebAccess web;
  // The stored access token, to decide whether a chat backend can be registered (never renewed here).
  std::function<AppResult<std::optional<std::string>>()> stored_access_token;
  // A new cloud chat backend.
  std::function<std::shared_ptr<const AiModel>()> make_chat_backend;
  ToolRoundServices round;
  // Starts a detached job (the title task); nobody waits for it.
  std::function<void(std::function<void()>)> start_task;
};

// The payload of "stream-error": the display text of the failure and the session it belongs to, so a
// window shows it only in that chat. Keys "message", "session_id".
OrderedJson stream_error_payload(const AppError& error, std::string_view session_id);

// Runs the whole road and answers the turn's new messages (never the person's own). `events` must
// outlive the title task it may start.
AppResult<std::vector<Message>> send_message(const ConversationServices& services, EventSink& events,
                                             SendMessageRequest request);

} // namespace corvella::conversation
