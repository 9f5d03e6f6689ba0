/*
 * Answers the page's requests to send a chat message and to title a session, and composes the
 * services that sending needs. A body reads its arguments first, then calls the services function,
 * so a call works with what that function returns at that moment. For a sent message the finished
 * composition goes to the conversation engine along with an event sink, and the resulting messages
 * come back as a JSON array. The titling body needs only the web access out of the same
 * composition.
 */
#include "commands/conversation_commands.hpp"

#include <thread>

#include <spdlog/spdlog.h>

#include "approvals/local_action_approval.hpp"
#include "approvals/write_approval.hpp"
#include "auth/signed_in_access.hpp"
#include "auth/token/token_store.hpp"
#include "config/credentials.hpp"
#include "config/environment.hpp"
#include "local_actions/local_action_state.hpp"
#include "local_actions/person_actions.hpp"
#include "model/web_chat/web_chat_model.hpp"

namespace corvella::commands {

namespace {

// An inline file list or a list of dropped-file references, read with the records' own strict readers.
template <typename T>
Result<std::vector<T>, JsonError> read_list(const Json& value) {
  // A value that is not an array, null included, is refused here; an empty array gives an empty
  // vector.
  if (!value.is_array()) return fail(JsonError{"invalid type: expected a sequence", {}});
  std::vector<T> out;
  out.reserve(value.size());
  // The first element that fails to read ends the whole call with its error, so a caller gets the
  // full list or none of it.
  for (const auto& element : value) out.push_back(TRY(T::read(element)));
  return out;
}

// The send command's turn meets the approval waits here: the approvals layer's waits, bound to the
// program's brokers, backend and tools.
conversation::ApprovalWaiters program_approval_waiters() {
  conversation::ApprovalWaiters waiters;
  // The services are built from the tools of the turn that is waiting, so they are made per wait
  // and not once for the program. Proposal, rehearsal and input are handed over by move, as the
  // wait owns them from here on.
  waiters.write = [](const engine::ToolRegistry& tools, std::string_view tool_name, engine::WriteProposal proposal,
                     engine::ToolResult rehearsal, Json stripped_input, const engine::StreamingContext& context) {
    return approvals::await_write_approval(approvals::program_write_approval_services(tools), tool_name,
                                           std::move(proposal), std::move(rehearsal), std::move(stripped_input),
                                           context);
  };
  waiters.local_action = [](local_actions::Proposal proposal, const engine::StreamingContext& context,
                            CancellationToken cancel) {
    return approvals::await_local_action_approval(approvals::program_local_action_approval_services(),
                                                  std::move(proposal), context, std::move(cancel));
  };
  return waiters;
}

} // namespace

conversation::ConversationServices program_conversation_services() {
  // The values are matched to ConversationServices by position, so their order here must follow
  // the order it declares.
  conversation::ConversationServices services{
      &engine::engine_state(),
      history::ChatStore(signed_in_access()),
      web_api::program_web_access(),
      [] { return get_supabase_access_token(); },
      [] {
        // The settings are read from the environment each time a model is asked for. The token
        // goes in as a function, so it is fetched when the model calls it and not when the model
        // is built.
        return std::shared_ptr<const AiModel>(WebChatModel::create(
            WebChatSettings::for_environment(environment(), [] { return get_valid_access_token(); })));
      },
      conversation::ToolRoundServices{
          program_approval_waiters(),
          [](std::string_view request_id) {
            local_actions::forget_proposal(local_actions::local_action_state(), request_id);
          },
      },
      [](std::function<void()> job) { std::thread(std::move(job)).detach(); },
  };
  return services;
}

ConversationCommands make_conversation_commands(std::function<conversation::ConversationServices()> services) {
  ConversationCommands commands;

  commands.send_message = [services](const CommandContext& context, const ArgReader& args) -> CommandAnswer {
    conversation::SendMessageRequest request;
    request.session_id = TRY(args.required<std::string>("sessionId"));
    request.content = TRY(args.required<std::string>("content"));
    request.files = TRY(args.required("files", read_list<FileAttachment>));
    // Absent or null: no references.
    if (TRY(args.optional<Json>("attachments"))) {
      request.attachments = TRY(args.required("attachments", read_list<FileRefSummary>));
    }
    // Static because the title task can still emit after this body has returned; a local sink
    // would be gone by then.
    static DroppingEventSink no_events;
    EventSink& events = context.events != nullptr ? *context.events : no_events;

    conversation::ConversationServices composed = services();
    // The title task emits into `events`: it runs where the program waits for it before the sink goes.
    if (context.spawn) composed.start_task = context.spawn;
    auto messages = TRY(conversation::send_message(composed, events, std::move(request)));
    // The array keeps the order in which the engine returned the messages.
    OrderedJson out = OrderedJson::array();
    for (const auto& message : messages) out.push_back(to_ordered_json(message));
    return out;
  };

  commands.generate_session_title = [services](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto session_id = TRY(args.required<std::string>("sessionId"));
    const auto first_message = TRY(args.required<std::string>("firstMessage"));
    // The log gets at most the first 8 characters of the session id and the size of the message in
    // bytes, not its text. An id shorter than 8 is printed whole, since substr from 0 cuts at the
    // end.
    spdlog::info("[GENERATE_TITLE] Generating title for session {} (message length: {})",
                 std::string_view(session_id).substr(0, 8), first_message.size());
    auto title = TRY(conversation::generate_title(services().web, session_id, first_message));
    return OrderedJson(std::move(title));
  };

  return commands;
}

} // namespace corvella::commands
