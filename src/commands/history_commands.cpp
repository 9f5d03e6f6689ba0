/*
 * Serves the chat history from a store in Supabase, reached with the signed-in access. The factory
 * builds one store and copies it into the bodies that use it, so they do not depend on its locals.
 * A body reads its arguments, calls the store and turns the rows into JSON. A step that fails ends
 * the body with that failure, so the closing log lines appear only after the store has succeeded.
 */
#include "commands/history_commands.hpp"

#include <spdlog/spdlog.h>

#include "config/app_config.hpp"
#include "history/chat_store.hpp"
#include "organizations/organization.hpp"
#include "util/text.hpp"

namespace corvella::commands {

namespace {

// The blocks as the one JSON array the message table stores. Writing cannot fail: every block is a
// plain record.
Json content_json(const std::vector<ContentBlock>& blocks) {
  // Started as an array, so a message without blocks is stored as [] and not as null.
  Json out = Json::array();
  for (const auto& block : blocks) out.push_back(to_json_value(block));
  return out;
}

} // namespace

HistoryCommands make_history_commands(SignedInAccess access) {
  const history::ChatStore store(access);
  HistoryCommands commands;

  commands.load_session = [store](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto session_id = TRY(args.required<std::string>("sessionId"));
    // The row is read before the messages: if this fails, the command ends without asking for
    // them. The answer needs both, so a failure of the second call also means that no partial
    // session is returned.
    auto row = TRY(store.load_session(session_id));
    auto messages = TRY(store.get_messages(session_id));
    const ChatSession session = history::to_chat_session(row, messages);
    spdlog::info("Loaded session from Supabase: {} ({} messages)", escaped_text(session_id), session.messages.size());
    return to_ordered_json(session);
  };

  commands.list_sessions = [store](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto organization_id = TRY(args.optional<std::string>("organizationId"));
    auto limit = TRY(args.optional<std::uint64_t>("limit"));
    auto offset = TRY(args.optional<std::uint64_t>("offset"));
    spdlog::info("[LIST_SESSIONS] organization_id: {}, limit: {}, offset: {}", optional_text(organization_id),
                 optional_text(limit), optional_text(offset));
    // An organisation, limit or offset that was not given is passed on empty. No default is filled
    // in here, unlike in the search command below, which looks up an organisation first.
    auto rows = TRY(store.list_sessions(organization_id, limit, offset));
    const auto summaries = history::session_summaries(rows);
    spdlog::info("Listed {} sessions from Supabase", summaries.size());
    return history::to_json(summaries);
  };

  commands.list_sessions_for_search = [store, access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto organization_id = TRY(args.optional<std::string>("organizationId"));
    spdlog::info("[SEARCH] list_sessions_for_search: org={}", optional_text(organization_id));
    // Only a missing organizationId leads to the lookup; a given one is used as it stands. If the
    // lookup fails, the command ends with that failure and the sessions are not listed.
    if (!organization_id) {
      spdlog::info("[SEARCH] No org_id provided, fetching default organization");
      organization_id = TRY(org::get_default_organization_id(access));
    }
    spdlog::info("[SEARCH] Using organization: {}", optional_text(organization_id));
    // Neither limit nor offset is passed, so this body sets no page size of its own, and the
    // caller has no argument to ask for one.
    auto rows = TRY(store.list_sessions(organization_id, std::nullopt, std::nullopt));
    OrderedJson out = OrderedJson::array();
    for (const auto& row : rows) out.push_back(history::search_summary(row).to_json());
    spdlog::info("[SEARCH] Returning {} sessions for search", out.size());
    return out;
  };

  commands.create_session = [store, access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto organization_id = TRY(args.required<std::string>("organizationId"));
    auto model_id = TRY(args.optional<std::string>("modelId"));
    auto user_id = TRY(access.signed_in_user_id());
    // Two cases are kept apart: a lookup that fails passes on its own failure through the TRY
    // above, while a lookup that succeeds without finding a user becomes unauthorized. Testing
    // this before the store is called also makes the dereference of user_id below valid.
    if (!user_id) return fail(CommandFailure::app(AppError::unauthorized()));
    // The settings are read on every call, also when the model is given: a broken settings file is
    // reported rather than passed over.
    auto config = TRY(load_config());
    // Only the presence of modelId counts, not its content: a given empty text is used as the
    // model, and default_model applies just when the argument is absent.
    const std::string model = model_id ? *model_id : config.default_model;
    spdlog::info("[CREATE_SESSION] org: {}, model: {}", escaped_text(organization_id), escaped_text(model));
    // The organisation and user ids are given away here, after the log line above has read the
    // organisation. Later lines must use the returned row instead, as the next log line does for
    // the new id.
    auto row = TRY(store.create_session(std::move(*user_id), std::move(organization_id), model, std::nullopt));
    spdlog::info("Created session in Supabase: {}", escaped_text(row.id));
    // The session has just been created, so an empty message list is passed instead of asking the
    // store for one.
    return to_ordered_json(history::to_chat_session(row, {}));
  };

  commands.save_message = [store](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto session_id = TRY(args.required<std::string>("sessionId"));
    auto role = TRY(args.required<std::string>("role"));
    // Reading the content as ContentBlock records means that blocks which do not fit that form
    // fail before anything is stored. The store then gets the records written out again by
    // content_json, not the caller's own JSON.
    auto content = TRY(args.required<std::vector<ContentBlock>>("content"));
    spdlog::info("[SAVE_MESSAGE] Saving {} message to session {}", escaped_text(role), escaped_text(session_id));
    // Both texts are moved into the store call, so the log line that names them has to stay above
    // it.
    TRY(store.add_message(std::move(session_id), std::move(role), content_json(content)));
    spdlog::info("[SAVE_MESSAGE] Message saved successfully");
    return OrderedJson(nullptr);
  };

  // Stored messages are not rewritten: the command reads its arguments and answers null.
  commands.update_message = [](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    // The values are dropped, but the reads still count: a missing argument fails the command even
    // though nothing would be written.
    TRY(args.required<std::string>("sessionId"));
    TRY(args.required<std::string>("messageId"));
    TRY(args.required<std::vector<ContentBlock>>("content"));
    return OrderedJson(nullptr);
  };

  commands.update_session_title = [store](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto session_id = TRY(args.required<std::string>("sessionId"));
    auto title = TRY(args.required<std::string>("title"));
    spdlog::info("[UPDATE_SESSION_TITLE] Updating title for session {} to '{}'",
                 escaped_text(utf8_prefix(session_id, 8)), escaped_text(title));
    // The title is moved here, after the log line above has used it; the success line below
    // therefore does not repeat it.
    TRY(store.update_session_title(session_id, std::move(title)));
    spdlog::info("[UPDATE_SESSION_TITLE] Title updated successfully");
    return OrderedJson(nullptr);
  };

  commands.delete_session = [store](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto session_id = TRY(args.required<std::string>("sessionId"));
    // Deletion comes before the log line, so a failed call leaves no line saying that the session
    // was deleted.
    TRY(store.delete_session(session_id));
    spdlog::info("Deleted session from Supabase: {}", escaped_text(session_id));
    return OrderedJson(nullptr);
  };

  return commands;
}

} // namespace corvella::commands
