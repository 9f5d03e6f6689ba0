/*
 * Takes one message of the person through loading, storing, the model loop and storing again, in
 * an order the steps depend on. The person's row is stored before the model is called, because its
 * time stamp starts the clock that dates the turn's own rows. Registering a backend takes the
 * engine for writing, so it is finished before the read hold that covers the turn begins. A failed
 * turn and a finished one share the same storing step; they differ in what follows, an error event
 * or, for a history that was empty, a detached title task.
 */
#include "conversation/send_message.hpp"

#include <utility>

#include <spdlog/spdlog.h>

#include "conversation/turn_loop.hpp"
#include "history/chat_rows.hpp"
#include "util/time.hpp"

namespace corvella::conversation {

namespace {

// Gives the tags joined by a comma and a space for the log; a message without blocks gives an
// empty string.
std::string block_types(const Message& message) {
  std::string out;
  for (const auto& block : message.content) {
    if (!out.empty()) out += ", ";
    out += block.tag();
  }
  return out;
}

// Appends the person's message: dropped file references first, else inline files, else the text.
void append_person_message(ChatSession& session, SendMessageRequest& request) {
  // Only one branch runs, so inline files are left out when there are also dropped references. The
  // content is moved out of the request here; a caller that still needs the text has to copy it
  // first.
  if (!request.attachments.empty()) {
    spdlog::debug("Attaching {} dropped file reference(s)", request.attachments.size());
    session.add_user_message_with_attachments(std::move(request.content), request.attachments);
  } else if (!request.files.empty()) {
    spdlog::debug("Attaching {} file(s)", request.files.size());
    session.add_user_message_with_files(std::move(request.content), std::move(request.files));
  } else {
    session.add_user_message(std::move(request.content));
  }
}

// Registers the cloud chat backend when the engine has none and a token is stored; a keychain failure
// only means nothing is registered (the turn then fails for want of a backend).
void ensure_chat_backend(const ConversationServices& services) {
  engine::EngineState& state = *services.engine;
  bool needed = false;
  {
    // The read hold lives only in this inner block. It must be released before the write hold
    // below is asked for, or this thread would wait for itself.
    auto engine = state.orchestrator.read();
    needed = engine->has_value() && (*engine)->models().empty();
  }
  // The cheap test comes first: with a model already registered, the stored token is not even
  // read.
  if (!needed || !services.stored_access_token || !services.make_chat_backend) return;
  auto token = services.stored_access_token();
  if (!token || !token->has_value()) return;
  spdlog::info("[SEND_MESSAGE] No models registered but user is authenticated - auto-registering WebChatModel");
  auto engine = state.orchestrator.write();
  // The engine was free between the two holds, so its presence is tested again before it is used.
  if (!engine->has_value()) return;
  (*engine)->register_model(services.make_chat_backend());
  spdlog::info("[SEND_MESSAGE] WebChatModel auto-registered successfully");
}

void log_turn_messages(const std::vector<Message>& messages) {
  if (!spdlog::should_log(spdlog::level::info)) return;
  spdlog::info("Received {} response message(s)", messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    spdlog::info("[SAVE-DEBUG] Message {}: role={}, content_blocks={}, block_types=[{}]", i,
                 role_text(messages[i].role), messages[i].content.size(), block_types(messages[i]));
  }
}

// The backend's clock, read off the person's stored row and carried on by this machine's steady clock:
// the turn's rows then follow the person's message on the backend's time line, however far this
// machine's own clock is off.
class BackendClock {
 public:
  // A row without a time stamp (the zero time) starts the clock at this machine's current time
  // instead.
  explicit BackendClock(SystemTime stored_at)
      : stored_at_(stored_at == SystemTime{} ? now_utc() : stored_at), read_at_(std::chrono::steady_clock::now()) {}

  // Never earlier than one millisecond after the person's row.
  SystemTime now() const {
    const auto elapsed = std::chrono::steady_clock::now() - read_at_;
    // With a row stored at 12:00:00.000, a reading 2.5 seconds later gives 12:00:02.500, and one
    // taken at once gives 12:00:00.001. The steady clock is used for the difference because a
    // change of the system time does not move it.
    return stored_at_ + std::max<SystemTime::duration>(std::chrono::duration_cast<SystemTime::duration>(elapsed),
                                                       std::chrono::milliseconds(1));
  }

 private:
  SystemTime stored_at_;
  std::chrono::steady_clock::time_point read_at_;
};

// Stores the turn's messages in one insert, so the history never holds a tool call without its result.
AppResult<void> store_turn(const history::ChatStore& store, const std::string& session_id,
                           const std::vector<Message>& messages, const BackendClock& clock) {
  spdlog::info("[SAVE-DEBUG] Starting to save {} messages to Supabase", messages.size());
  if (spdlog::should_log(spdlog::level::info)) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      // The whole message is serialized just to learn its size, which is why this loop runs only
      // when info lines are written.
      spdlog::info("[SAVE-DEBUG] Saving message {}/{}: role={}, json_size={}", i + 1, messages.size(),
                   role_text(messages[i].role), to_json_text(to_supabase_content(messages[i])).size());
    }
  }
  // An empty turn counts as stored, without a call to the backend.
  if (!messages.empty()) {
    if (auto stored = store.add_turn_messages(session_id, messages, clock.now()); !stored) {
      spdlog::error("[SAVE-DEBUG] ❌ Messages 1-{} save FAILED: {}", messages.size(), stored.error().debug_string());
      return fail(std::move(stored).error());
    }
  }
  spdlog::info("[SAVE-DEBUG] ✅ ALL {} messages saved to Supabase", messages.size());
  return {};
}

} // namespace

OrderedJson stream_error_payload(const AppError& error, std::string_view session_id) {
  OrderedJson out = OrderedJson::object();
  out["message"] = error.message();
  out["session_id"] = session_id;
  return out;
}

AppResult<std::vector<Message>> send_message(const ConversationServices& services, EventSink& events,
                                             SendMessageRequest request) {
  // Copied because the id is used by the log lines, the cancellation slot, the error event and the
  // title task, independently of the request that is taken apart below.
  const std::string session_id = request.session_id;
  if (spdlog::should_log(spdlog::level::info)) {
    spdlog::info("🚨 [DIAGNOSTIC] send_message INVOKED - session: {}, content_len: {}, files: {}, timestamp: {}",
                 session_id, request.content.size(), request.files.size(), rfc3339_utc(now_utc()));
    spdlog::info("Processing message for session {} ({} files)", session_id, request.files.size());
  }

  // TRY returns the error at once, so a session or history that cannot be loaded ends the call
  // before anything is stored or shown.
  const auto row = TRY(services.store.load_session(session_id));
  const auto stored = TRY(services.store.get_messages(session_id));
  ChatSession session = history::to_chat_session(row, stored);
  spdlog::debug("Session loaded from Supabase: {} messages", session.messages.size());

  // Both the test and the copy must come before the append: afterwards the history is no longer
  // empty and the content has been moved away.
  std::optional<std::string> first_message;
  if (session.messages.empty()) first_message = request.content;

  append_person_message(session, request);
  std::optional<BackendClock> clock;
  if (!session.messages.empty()) {
    // The last message is the one just appended. If storing it fails, the call ends here and the
    // model is never asked about a message the history lacks.
    const auto saved = TRY(services.store.add_message_with_id(std::nullopt, session_id, "user",
                                                              to_supabase_content(session.messages.back())));
    if (spdlog::should_log(spdlog::level::info)) {
      spdlog::info("🚨 [DIAGNOSTIC] USER MESSAGE SAVED TO DB - message_id: {}, session: {}, timestamp: {}", saved.id,
                   session_id, rfc3339_utc(now_utc()));
    }
    spdlog::debug("Saved user message to Supabase");
    // Started right after the insert, so that the time the model takes is counted into the turn's
    // later stamps.
    clock.emplace(saved.created_at);
  }
  if (!clock) clock.emplace(now_utc());

  // Has to stay above the read hold taken next, since it may need to write to the engine.
  ensure_chat_backend(services);

  engine::EngineState& state = *services.engine;
  const auto engine = state.orchestrator.read(); // held until the turn's messages are stored
  if (!engine->has_value()) return fail(AppError::internal("Orchestrator not initialized"));

  const CancellationToken token;
  // The token is installed before the loop starts and cleared right after it, so the slot offers
  // it for cancelling only while the turn runs.
  engine::install_turn_token(state.turn_tokens, session_id, token);
  const engine::StreamingContext context{&events, session_id};
  TurnOutcome turn = process_message(**engine, services.round, session.model_id, session.messages, context, token);
  engine::clear_turn_token(state.turn_tokens, session_id, token);

  if (turn.failure) {
    // What completed before the failure is kept: a write that ran is never forgotten.
    if (!turn.messages.empty()) (void)store_turn(services.store, session_id, turn.messages, *clock);
    // The payload is built before the failure is moved into the return value below.
    emit_quietly(events, kStreamErrorEvent, stream_error_payload(*turn.failure, session_id), "[SEND_MESSAGE]");
    return fail(std::move(*turn.failure));
  }

  log_turn_messages(turn.messages);
  // A storing error returns here, so the title task starts only for a turn whose messages were
  // stored.
  TRY(store_turn(services.store, session_id, turn.messages, *clock));

  if (first_message && services.start_task) {
    // The job may run after this call has returned, so it owns copies of the services, the id and
    // the text. Only the event sink is held by reference.
    services.start_task([title = TitleTaskServices{services.store, services.web}, &events, session_id,
                         text = std::move(*first_message)] { run_title_task(title, events, session_id, text); });
  }
  // The explicit move matters: a member of a local object is not moved from automatically on
  // return and would be copied.
  return std::move(turn.messages);
}

} // namespace corvella::conversation
