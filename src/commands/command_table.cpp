/*
 * Builds the list of named commands and finds one by name. The entries sit in a vector and a hash
 * index maps each name to its position there, so lookup, adding and body replacement go through
 * the index. application_command_table first makes the groups of command bodies, wiring them to
 * program-wide objects such as the dropped-file table, the engine state and the plan cache, then
 * pairs each body with its name and running mode, and last hands the vector to the constructor,
 * which builds the index. The index keys are views, so the name characters must outlive the table.
 */
#include "commands/command_table.hpp"

#include <cassert>
#include <unordered_set>

#include "auth/token/token_store.hpp"
#include "chat_files/stored_pdf.hpp"
#include "commands/app_commands.hpp"
#include "commands/approval_commands.hpp"
#include "commands/chat_files_commands.hpp"
#include "commands/config_commands.hpp"
#include "commands/connection_commands.hpp"
#include "commands/conversation_commands.hpp"
#include "commands/dictation_commands.hpp"
#include "commands/dictation_shell_commands.hpp"
#include "commands/documents_commands.hpp"
#include "commands/engine_commands.hpp"
#include "commands/forms_commands.hpp"
#include "commands/history_commands.hpp"
#include "commands/info_commands.hpp"
#include "commands/knowledge_commands.hpp"
#include "commands/knowledge_document_commands.hpp"
#include "commands/knowledge_files_commands.hpp"
#include "commands/knowledge_realtime_commands.hpp"
#include "commands/local_action_commands.hpp"
#include "commands/model_commands.hpp"
#include "commands/notes_commands.hpp"
#include "commands/organization_commands.hpp"
#include "commands/realtime_commands.hpp"
#include "commands/sign_in_commands.hpp"
#include "commands/update_commands.hpp"
#include "commands/vireon_tool_commands.hpp"
#include "commands/window_commands.hpp"
#include "config/environment.hpp"
#include "connections/active_connection.hpp"
#include "corvella/build_settings.hpp"
#include "history/chat_store.hpp"
#include "knowledge/knowledge_tool.hpp"

namespace corvella::commands {

// Takes over the entries and indexes them by position. Positions rather than pointers are stored,
// so the index stays right when add makes the vector grow and move its elements.
CommandTable::CommandTable(std::vector<CommandEntry> entries) : entries_(std::move(entries)) {
  index_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The emplace stands outside the assert because an assert is compiled out under NDEBUG and the
    // index would then stay empty. For a duplicate name emplace keeps the first position, so with
    // asserts off find answers the earlier entry, while entries() still lists both.
    [[maybe_unused]] const bool inserted = index_.emplace(entries_[i].name, i).second;
    assert(inserted && "command names are unique");
  }
}

// Returns a pointer into entries_, or null for an unknown name. A later add may reallocate the
// vector, so the pointer must not be kept across one. The length check comes before any hashing,
// and both bounds are inclusive: "open_url" has 8 characters and
// "get_pending_organization_invites" has 32, so both pass. Neither the constructor nor add checks
// the length, so a new name outside the range would be stored but not found here.
const CommandEntry* CommandTable::find(std::string_view name) const {
  // Exact match only: byte for byte, whole text. Names outside 8..32 characters cannot match.
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

// Refuses a taken name before touching anything, so on false the table is as it was and the
// existing entry keeps its mode and body.
bool CommandTable::add(CommandEntry entry) {
  if (index_.contains(entry.name)) return false;
  // size() is read before the push, when it equals the position the new entry is about to take:
  // with 164 entries present the new one is indexed as 164 and lands at entries_[164]. Swapping
  // this line with the push would index one past the entry. The key views the same characters as
  // entry.name, so moving the entry afterwards does not disturb it.
  index_.emplace(entry.name, entries_.size());
  entries_.push_back(std::move(entry));
  return true;
}

// Changes the body alone; name and running mode stay, so the index needs no update and the new
// body must suit the mode already set. The name has to be in the table already: that is a
// precondition, checked by the assert and not reported to the caller. The lookup uses the index
// directly, so the length bounds of find play no part.
void CommandTable::replace_body(std::string_view name, CommandBody body) {
  auto it = index_.find(name);
  assert(it != index_.end());
  entries_[it->second].body = std::move(body);
}

namespace {

// The body of a command whose owner is not built yet.
CommandBody pending(std::string_view name) {
  // The name is captured as a view, not copied, so it must refer to characters that outlive the
  // body; the calls below pass string literals. The arguments are never read, so a call with
  // unreadable arguments gets the same answer as a good one.
  return [name](const CommandContext&, const ArgReader&) { return not_available_yet(name); };
}

// For a body that runs on the thread delivering the call, the main thread, and holds it until the
// body returns. A body that waits on something long belongs in task instead.
CommandEntry in_place(std::string_view name, CommandBody body) {
  return {name, RunMode::InPlace, std::move(body)};
}
// For a body that runs as a job on the shared worker pool. It can overlap with other commands, so
// state it shares with them is reached from more than one thread.
CommandEntry task(std::string_view name, CommandBody body) {
  return {name, RunMode::Task, std::move(body)};
}

} // namespace

// Assembles the table in two stages: the groups of bodies first, since several need objects in
// common, then one entry per command. The entries copy the bodies out of the local groups, which
// end with this function, so a body may only hold on to what it owns or what lives as long as the
// program. The order of the entries shows in entries() but has no effect on lookup.
CommandTable application_command_table() {
  std::vector<CommandEntry> entries;
  // Only spares reallocations while the entries are pushed; going past this number would still
  // work.
  entries.reserve(164);
  const HistoryCommands history = make_history_commands(signed_in_access());
  StatusTools status_tools;
  // The tool is asked for whenever the status code calls this, not once while the table is built.
  // The conversion to a pointer to const engine::Tool leaves the caller with the general,
  // read-only interface.
  status_tools.vireon = [] { return std::shared_ptr<const engine::Tool>(vireon::vireon_tool()); };
  status_tools.knowledge = [] { return std::shared_ptr<const engine::Tool>(knowledge::knowledge_tool()); };
  const EngineCommands conversation = make_engine_commands(engine::engine_state(), std::move(status_tools));
  const ConversationCommands main_road = make_conversation_commands(program_conversation_services);
  // The forms bodies further down use the same chat_files::file_refs() table, so a reference
  // registered through this group can be looked up by them. Giving either side a table of its own
  // would break that link.
  const ChatFilesCommands dropped_files =
      make_chat_files_commands(chat_files::file_refs(), chat_files::file_actions_ready);
  const NotesCommands notes = make_notes_commands(notes::notes_access(), signed_in_access());
  // The start, stop and status bodies are made around one ChatFeed, so they speak of the same
  // subscription. Each call of application_command_table makes a new feed.
  const RealtimeCommands realtime =
      make_realtime_commands(std::make_shared<realtime::ChatFeed>(realtime::program_feed_setup()));
  // Kept in a named pointer because two groups need this very feed: the subscribe commands and the
  // sign-out callback below.
  const auto knowledge_feed = std::make_shared<knowledge::KnowledgeFeed>(knowledge::program_knowledge_feed_setup());
  const KnowledgeRealtimeCommands knowledge_realtime = make_knowledge_realtime_commands(knowledge_feed);
  // A knowledge sign-out ends the program's sign-in, and with it the knowledge feed.
  const KnowledgeFileCommands knowledge_files =
      make_knowledge_file_commands(knowledge::program_knowledge_file_services);
  // The callback captures the shared pointer by value, so the feed stays alive for as long as the
  // callback does, even after this function has returned. It must be the feed given to the
  // realtime commands; stopping another instance would leave the subscribed one running.
  const KnowledgeCommands knowledge_base =
      make_knowledge_commands(knowledge::program_knowledge_services([knowledge_feed] { knowledge_feed->stop(); }));
  const KnowledgeDocumentCommands knowledge_documents = make_knowledge_document_commands(signed_in_access());
  const DocumentsCommands documents = make_documents_commands(program_web_files_access());
  // Hands over the concrete VireonTool, where the status tools above get the same object as a
  // plain engine::Tool.
  const VireonToolCommands vireon_tool_settings =
      make_vireon_tool_commands([] { return std::shared_ptr<const vireon::VireonTool>(vireon::vireon_tool()); });
  ConnectionCommandsSetup connection_setup;
  // Points at the program's one connector process object without owning it. run_vireon_forms_plan
  // below uses the same object, so what the connection commands do to it also concerns a running
  // plan.
  connection_setup.sidecar = &vireon::vireon_sidecar();
  // Looks the tool up at the time of the call, so the write switch acts on the tool the other
  // lambdas here hand out.
  connection_setup.set_write_access = [](bool allowed) { vireon::vireon_tool()->set_write_access(allowed); };
  // This field and the next give the same tool under two types: the general interface here, the
  // concrete VireonTool there.
  connection_setup.vireon_tool = [] { return std::shared_ptr<const engine::Tool>(vireon::vireon_tool()); };
  connection_setup.vireon_settings_tool = [] {
    return std::shared_ptr<const vireon::VireonTool>(vireon::vireon_tool());
  };
  const ConnectionCommands connections = make_connection_commands(std::move(connection_setup));
  const OrganizationCommands organizations =
      make_organization_commands(signed_in_access(), org::program_invitation_access);
  const DictationCommands dictation = make_dictation_commands(dictation::program_dictation_access);
  const DictationShellCommands dictation_shell = make_dictation_shell_commands(program_dictation_hooks());
  // The approvals come from the engine state that make_engine_commands received above, so both
  // groups work on one set of approvals. A separate set here would leave an answer given through
  // one group unknown to the other.
  const LocalActionCommands local_action =
      make_local_action_commands(local_actions::local_action_state(), engine::engine_state().local_action_approvals);

  // Application shell
  entries.push_back(in_place("restart_app", restart_app_command));
  entries.push_back(task("download_update", download_update_command));
  entries.push_back(task("check_for_update", check_for_update_command));
  entries.push_back(task("open_url", open_url_command));
  entries.push_back(task("show_about_window", show_about_window_command));
  entries.push_back(task("animate_window_resize", animate_window_resize_command));
  entries.push_back(in_place("list_skills", list_skills_command));
  entries.push_back(in_place("get_app_version", get_app_version_command));
  entries.push_back(in_place("environment_info", environment_info_command));
  // Made by a factory because it needs the sign-in access; the other entries in this section are
  // plain functions that fit CommandBody as they are. Its setting counterpart,
  // set_default_organization_id, stands with the organizations.
  entries.push_back(task("get_default_organization_id", make_get_default_organization_id_command(signed_in_access())));
  entries.push_back(task("save_config", save_config_command));
  entries.push_back(task("get_config", get_config_command));
  entries.push_back(task("set_model_api_key", set_model_api_key_command));
  entries.push_back(task("get_available_models", get_available_models_command));
  entries.push_back(in_place("confirm_app_exit", confirm_app_exit_command));

  // Sign-in
  entries.push_back(task("get_current_user_id", get_current_user_id_command));
  entries.push_back(task("auth_handle_callback", auth_handle_callback_command));
  entries.push_back(task("auth_is_logged_in", auth_is_logged_in_command));
  entries.push_back(task("auth_logout", auth_logout_command));
  entries.push_back(task("auth_get_session", auth_get_session_command));
  entries.push_back(task("auth_login", auth_login_command));

  // Chat history, notes, documents, images, recordings, note drafts
  entries.push_back(task("is_realtime_subscribed", realtime.is_subscribed));
  entries.push_back(task("stop_realtime_subscription", realtime.stop));
  entries.push_back(task("start_realtime_subscription", realtime.start));
  entries.push_back(task("list_sessions_for_search", history.list_sessions_for_search));
  entries.push_back(task("update_session_title", history.update_session_title));
  entries.push_back(task("save_message", history.save_message));
  entries.push_back(task("update_message", history.update_message));
  entries.push_back(task("delete_session", history.delete_session));
  entries.push_back(task("load_session", history.load_session));
  entries.push_back(task("create_session", history.create_session));
  entries.push_back(task("list_sessions", history.list_sessions));
  entries.push_back(task("notes_remove", notes.notes_remove));
  entries.push_back(task("notes_update", notes.notes_update));
  entries.push_back(task("notes_create", notes.notes_create));
  entries.push_back(task("notes_get", notes.notes_get));
  entries.push_back(task("notes_list", notes.notes_list));
  entries.push_back(task("note_draft_clear", notes.note_draft_clear));
  entries.push_back(task("note_draft_list", notes.note_draft_list));
  entries.push_back(task("note_draft_read", notes.note_draft_read));
  entries.push_back(task("note_draft_write", notes.note_draft_write));
  // Runs in place, as images_storage does further down, while the rest of the documents group goes
  // to the pool.
  entries.push_back(in_place("documents_refused", documents.documents_refused));
  entries.push_back(task("documents_capabilities_many", documents.documents_capabilities_many));
  entries.push_back(task("documents_capabilities", documents.documents_capabilities));
  entries.push_back(task("documents_delete", documents.documents_delete));
  entries.push_back(task("documents_rename", documents.documents_rename));
  entries.push_back(task("documents_share", documents.documents_share));
  entries.push_back(task("documents_create", documents.documents_create));
  entries.push_back(task("documents_edit_save", documents.documents_edit_save));
  entries.push_back(task("documents_edit_start", documents.documents_edit_start));
  entries.push_back(task("documents_edit_read", documents.documents_edit_read));
  entries.push_back(task("documents_read", documents.documents_read));
  entries.push_back(task("recording_download", documents.recording_download));
  entries.push_back(task("recordings_request", documents.recordings_request));
  entries.push_back(in_place("images_storage", documents.images_storage));
  entries.push_back(task("images_request", documents.images_request));

  // Conversation
  entries.push_back(task("respond_to_write_approval", conversation.respond_to_write_approval));
  entries.push_back(task("forms_import_approved", forms_import_approved_command));
  entries.push_back(task("forms_import_approved_batch", forms_import_approved_batch_command));
  entries.push_back(task("get_tool_status", conversation.get_tool_status));
  entries.push_back(task("cancel_operation", conversation.cancel_operation));
  entries.push_back(task("send_message", main_road.send_message));
  entries.push_back(task("generate_session_title", main_road.generate_session_title));

  // Practice connections and the connector
  entries.push_back(task("remove_connector", connections.remove_connector));
  entries.push_back(task("set_connector_enabled", connections.set_connector_enabled));
  entries.push_back(task("list_connectors", connections.list_connectors));
  entries.push_back(task("list_vireon_tools", connections.list_vireon_tools));
  entries.push_back(task("vireon_sidecar_restart", connections.vireon_sidecar_restart));
  entries.push_back(task("vireon_sidecar_status", connections.vireon_sidecar_status));
  entries.push_back(task("vireon_probe_saved_connection", connections.vireon_probe_saved_connection));
  entries.push_back(task("vireon_active_connection", connections.vireon_active_connection));
  entries.push_back(task("vireon_activate_connection", connections.vireon_activate_connection));
  entries.push_back(task("vireon_forget_all_connections", connections.vireon_forget_all_connections));
  entries.push_back(task("vireon_forget_connection", connections.vireon_forget_connection));
  entries.push_back(task("vireon_set_write_mode", connections.vireon_set_write_mode));
  entries.push_back(task("vireon_probe_server", connections.vireon_probe_server));
  entries.push_back(task("vireon_reconnect_active", connections.vireon_reconnect_active));
  entries.push_back(task("vireon_probe_active", connections.vireon_probe_active));
  entries.push_back(task("vireon_disconnect", connections.vireon_disconnect));
  entries.push_back(task("vireon_save_connection_fields", connections.vireon_save_connection_fields));
  entries.push_back(task("vireon_update_connection", connections.vireon_update_connection));
  entries.push_back(task("vireon_save_connection", connections.vireon_save_connection));
  entries.push_back(task("vireon_list_connections", connections.vireon_list_connections));
  entries.push_back(task("vireon_connection_target", connections.vireon_connection_target));
  entries.push_back(task("vireon_probe_connection", connections.vireon_probe_connection));
  entries.push_back(task("test_vireon_connection", connections.test_vireon_connection));

  // Practice-database tool settings
  entries.push_back(task("get_vireon_config", vireon_tool_settings.get_vireon_config));
  entries.push_back(task("configure_vireon", vireon_tool_settings.configure_vireon));

  // Local actions and chat files
  entries.push_back(task("respond_to_local_action", local_action.respond_to_local_action));
  entries.push_back(task("stop_local_action", local_action.stop_local_action));
  entries.push_back(task("run_local_action", local_action.run_local_action));
  entries.push_back(task("preview_local_action", local_action.preview_local_action));
  entries.push_back(task("list_local_action_recipes", local_action.list_local_action_recipes));
  entries.push_back(task("file_refs_read", dropped_files.file_refs_read));
  entries.push_back(task("list_file_actions", dropped_files.list_file_actions));
  entries.push_back(task("file_refs_bind", dropped_files.file_refs_bind));
  entries.push_back(task("file_refs_release_ids", dropped_files.file_refs_release_ids));
  entries.push_back(task("file_refs_release", dropped_files.file_refs_release));
  entries.push_back(task("file_refs_register", dropped_files.file_refs_register));

  // Practice forms
  entries.push_back(task("forms_grant_consent", [](const CommandContext&, const ArgReader& args) {
    // Filled by position, so the order must follow the fields of ConsentSources: the reference
    // table, the fetch of a stored file, then the check for an active connection.
    const forms::ConsentSources sources{&chat_files::file_refs(),
                                        [](std::string_view address, const std::string& session_id) {
                                          return chat_files::fetch(history::ChatStore(signed_in_access()), address,
                                                                   session_id);
                                        },
                                        connections::active_connection_exists};
    // The same grants object is given to forms_parse_pdf below, which is how consent recorded by
    // one command can be seen by the other.
    return forms_grant_consent_command(forms::program_grants(), sources, args);
  }));
  // Belongs to the dropped-file group although it is listed among the forms.
  entries.push_back(task("expand_dropped_paths", dropped_files.expand_dropped_paths));
  entries.push_back(task("forms_inspect_refs", [](const CommandContext&, const ArgReader& args) {
    const forms::StoredPdfFetch fetch = [](std::string_view address, const std::string& session_id) {
      return chat_files::fetch(history::ChatStore(signed_in_access()), address, session_id);
    };
    return forms_inspect_refs_command(chat_files::file_refs(), fetch, args);
  }));
  // The lambda only drops the context, which the function does not take, so that it fits the
  // CommandBody signature.
  entries.push_back(task("forms_inspect_pdfs", [](const CommandContext&, const ArgReader& args) {
    return forms_inspect_pdfs_command(args);
  }));
  entries.push_back(task("forms_parse_pdf", [](const CommandContext&, const ArgReader& args) {
    forms::ParseSources sources;
    // refs, grants and plans are plain pointers to program-wide objects; sources itself is a local
    // that ends with this call, so work that outlives the answer must not refer to it.
    sources.refs = &chat_files::file_refs();
    sources.fetch = [](std::string_view address, const std::string& session_id) {
      return chat_files::fetch(history::ChatStore(signed_in_access()), address, session_id);
    };
    sources.grants = &forms::program_grants();
    sources.plans = &forms::program_plan_cache();
    // The token is requested only if the parse calls this, so a failure to get one surfaces there
    // and not while the sources are being filled.
    sources.access_token = [] { return get_valid_access_token(); };
    sources.web_api = [](std::string_view path) { return environment().web_api(path); };
    // Follows the build setting: with kRelease true this is false, and in other builds it is true.
    sources.allow_loopback_http = !build::kRelease;
    return forms_parse_pdf_command(sources, args);
  }));
  // The plan cache ties four commands together: forms_parse_pdf, this one, run_vireon_forms_plan
  // and forms_note_approved_plan all receive the same program_plan_cache().
  entries.push_back(task("forms_cache_spec", [](const CommandContext&, const ArgReader& args) {
    return forms_cache_spec_command(forms::program_plan_cache(), args);
  }));
  // Unlike the other forms lambdas here, this one passes the call's context on as well as its
  // arguments.
  entries.push_back(task("run_vireon_forms_plan", [](const CommandContext& context, const ArgReader& args) {
    forms::PlanRunSources sources;
    sources.plans = &forms::program_plan_cache();
    sources.connector = &vireon::vireon_sidecar();
    // Asks for the active connection's inputs during the run, so a connection activated after the
    // table was built is the one used.
    sources.connection = [] { return connections::active_env_inputs(); };
    return run_vireon_forms_plan_command(sources, context, args);
  }));
  // In place, the note is finished before the main thread delivers its next call. As a task it
  // could still be waiting in the pool while a later run_vireon_forms_plan is already looking in
  // the cache.
  entries.push_back(in_place("forms_note_approved_plan", [](const CommandContext&, const ArgReader& args) {
    return forms_note_approved_plan_command(forms::program_plan_cache(), args);
  }));

  // Knowledge realtime feed
  entries.push_back(task("knowledge_subscribe_realtime", knowledge_realtime.subscribe));
  entries.push_back(task("knowledge_unsubscribe_realtime", knowledge_realtime.unsubscribe));

  // Knowledge base
  entries.push_back(task("knowledge_sign_in", knowledge_base.sign_in));
  // This body carries the callback that stops the knowledge feed, so a sign-out also affects what
  // the two commands above started.
  entries.push_back(task("knowledge_sign_out", knowledge_base.sign_out));
  entries.push_back(task("knowledge_auth_status", knowledge_base.auth_status));
  entries.push_back(task("knowledge_list_orgs", knowledge_base.list_orgs));
  entries.push_back(task("knowledge_select_org", knowledge_base.select_org));
  entries.push_back(task("knowledge_upload", knowledge_base.upload));
  entries.push_back(task("knowledge_search", knowledge_base.search));
  entries.push_back(task("knowledge_get_entry", knowledge_base.get_entry));
  // The knowledge names draw on three groups, each with its own access: knowledge_base,
  // knowledge_documents and knowledge_files. The prefix of a name does not tell which, so look at
  // the member when moving or adding one.
  entries.push_back(task("knowledge_list_documents", knowledge_documents.list_documents));
  entries.push_back(task("knowledge_get_document", knowledge_documents.get_document));
  entries.push_back(task("knowledge_create_document", knowledge_documents.create_document));
  entries.push_back(task("knowledge_update_document", knowledge_documents.update_document));
  entries.push_back(task("upload_knowledge_file", knowledge_files.upload_file));
  entries.push_back(task("refresh_signed_url", knowledge_files.refresh_url));
  entries.push_back(task("download_knowledge_file", knowledge_files.download));
  entries.push_back(task("knowledge_save_download", knowledge_files.save_download));
  entries.push_back(task("knowledge_update_sharing", knowledge_documents.update_sharing));
  entries.push_back(task("knowledge_delete_document", knowledge_documents.delete_document));
  entries.push_back(task("knowledge_get_shareable_users", knowledge_documents.get_shareable_users));
  entries.push_back(task("list_documents_for_search", knowledge_documents.list_for_search));
  entries.push_back(task("knowledge_pdf", knowledge_files.pdf));

  // Organizations
  entries.push_back(task("transfer_organization_ownership", organizations.transfer_organization_ownership));
  entries.push_back(task("remove_organization_member", organizations.remove_organization_member));
  entries.push_back(task("change_member_role", organizations.change_member_role));
  entries.push_back(task("get_pending_organization_invites", organizations.get_pending_organization_invites));
  entries.push_back(task("decline_organization_invite", organizations.decline_organization_invite));
  entries.push_back(task("accept_organization_invite", organizations.accept_organization_invite));
  entries.push_back(task("create_organization_invite", organizations.create_organization_invite));
  entries.push_back(task("invite_organization_member", organizations.invite_organization_member));
  entries.push_back(task("list_organization_members", organizations.list_organization_members));
  entries.push_back(task("set_default_organization", organizations.set_default_organization));
  entries.push_back(task("delete_organization", organizations.delete_organization));
  entries.push_back(task("rename_organization", organizations.rename_organization));
  entries.push_back(task("get_organization_details", organizations.get_organization_details));
  entries.push_back(task("create_organization", organizations.create_organization));
  entries.push_back(task("list_organizations", organizations.list_organizations));
  // Not a second name for set_default_organization above: each has its own body, and the two must
  // not be merged on the strength of their names.
  entries.push_back(task("set_default_organization_id", organizations.set_default_organization_id));
  entries.push_back(task("list_user_organizations", organizations.list_user_organizations));

  // Dictation
  entries.push_back(in_place("dictation_request_permission", dictation_shell.dictation_request_permission));
  entries.push_back(task("dictation_vocabulary_update", dictation.dictation_vocabulary_update));
  entries.push_back(task("dictation_vocabulary_remove", dictation.dictation_vocabulary_remove));
  entries.push_back(task("dictation_vocabulary_add", dictation.dictation_vocabulary_add));
  entries.push_back(task("dictation_vocabulary_list", dictation.dictation_vocabulary_list));
  entries.push_back(task("dictation_history_remove_all", dictation.dictation_history_remove_all));
  entries.push_back(task("dictation_history_remove", dictation.dictation_history_remove));
  entries.push_back(task("dictation_history_list", dictation.dictation_history_list));
  // The name is written twice, once as the key and once for the text of the answer, here
  // "dictation_mic_test_stop is not available yet". The two must be kept equal by hand.
  // replace_body can later install a real body under the key without changing the mode.
  entries.push_back(task("dictation_mic_test_stop", pending("dictation_mic_test_stop")));
  entries.push_back(task("dictation_mic_test_start", pending("dictation_mic_test_start")));
  entries.push_back(in_place("dictation_list_microphones", pending("dictation_list_microphones")));
  entries.push_back(in_place("dictation_card_close_rect", dictation_shell.dictation_card_close_rect));
  entries.push_back(task("dictation_service", dictation.dictation_service));
  entries.push_back(in_place("dictation_status", dictation_shell.dictation_status));
  entries.push_back(in_place("dictation_set_interface_language", dictation_shell.dictation_set_interface_language));
  entries.push_back(in_place("dictation_set_settings", dictation_shell.dictation_set_settings));
  entries.push_back(in_place("dictation_get_settings", dictation_shell.dictation_get_settings));
  entries.push_back(in_place("dictation_set_organization", dictation_shell.dictation_set_organization));
  // The vector is moved, not copied, and the index is built only now, so a name repeated anywhere
  // above trips the constructor's assert at this point.
  return CommandTable(std::move(entries));
}

} // namespace corvella::commands
