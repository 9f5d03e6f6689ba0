// The command table and the dispatcher without windows: names, running modes, exact matching, the
// argument failures and how answers travel.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <regex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "app/logging.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"

namespace corvella::commands {
namespace {

// A command name is looked up in the table, an ArgReader checks its arguments, and the entry's
// body returns a value or a failure, which the dispatcher sends to the call's responder as JSON
// text. The table tests look entries up or call a body directly, so they compare failures as Json
// values. The dispatcher tests see only the text that reached a responder, gathered in Answers,
// and wait there before reading it because a Task command may reply from another thread. The
// closing test stands apart and covers how a log level is chosen.
TEST(CommandTable, Holds165UniqueNamesOf16InPlaceCommands) {
  const CommandTable table = application_command_table();
  std::set<std::string_view> names;
  int in_place = 0;
  // regex_match needs the whole name to fit: lower-case words joined by single underscores.
  // "open_url" passes, while "open__url", "_open" or a name with a digit does not.
  const std::regex shape("[a-z]+(_[a-z]+)*");
  for (const CommandEntry& entry : table.entries()) {
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_GE(entry.name.size(), kMinNameLength) << entry.name;
    EXPECT_LE(entry.name.size(), kMaxNameLength) << entry.name;
    EXPECT_TRUE(std::regex_match(std::string(entry.name), shape)) << entry.name;
    if (entry.mode == RunMode::InPlace) ++in_place;
    // Comparing addresses, not contents, shows that find() hands out the very entry held in the
    // table. It also means entries() has to expose the table's own storage, since a copy would
    // have other addresses.
    EXPECT_EQ(table.find(entry.name), &entry);
  }
  // The set drops repeats, so this counts distinct names. Adding or removing a command means
  // changing this number, the in-place count below if the mode is InPlace, and the pinned list in
  // the next test.
  EXPECT_EQ(names.size(), 165u);
  EXPECT_EQ(in_place, 16);
  for (const char* name : {"confirm_app_exit", "get_app_version", "environment_info", "restart_app",
                           "dictation_set_settings", "forms_note_approved_plan", "images_storage"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->mode, RunMode::InPlace) << name;
  }
  EXPECT_EQ(table.find("open_url")->mode, RunMode::Task);
}

// Every command of the table with its running mode: a name added, dropped or moved to the other mode
// shows here.
TEST(CommandTable, HoldsExactlyTheseCommandsInTheseModes) {
  constexpr RunMode kTask = RunMode::Task;
  constexpr RunMode kInPlace = RunMode::InPlace;
  // The order of the rows carries no meaning, because each row is looked up by name. The modes
  // matter to callers: a command moved from Task to InPlace would no longer be run through the
  // path that lets dispatch return before the body ends.
  const std::vector<std::pair<std::string_view, RunMode>> expected{
      {"restart_app", kInPlace},
      {"download_update", kTask},
      {"check_for_update", kTask},
      {"open_url", kTask},
      {"show_about_window", kTask},
      {"animate_window_resize", kTask},
      {"list_skills", kInPlace},
      {"get_app_version", kInPlace},
      {"environment_info", kInPlace},
      {"get_default_organization_id", kTask},
      {"save_config", kTask},
      {"get_config", kTask},
      {"set_model_api_key", kTask},
      {"get_available_models", kTask},
      {"confirm_app_exit", kInPlace},
      {"get_current_user_id", kTask},
      {"auth_handle_callback", kTask},
      {"auth_is_logged_in", kTask},
      {"auth_logout", kTask},
      {"auth_get_session", kTask},
      {"auth_login", kTask},
      {"is_realtime_subscribed", kTask},
      {"stop_realtime_subscription", kTask},
      {"start_realtime_subscription", kTask},
      {"list_sessions_for_search", kTask},
      {"update_session_title", kTask},
      {"save_message", kTask},
      {"update_message", kTask},
      {"delete_session", kTask},
      {"load_session", kTask},
      {"create_session", kTask},
      {"list_sessions", kTask},
      {"documents_refused", kInPlace},
      {"documents_capabilities_many", kTask},
      {"documents_capabilities", kTask},
      {"documents_delete", kTask},
      {"documents_rename", kTask},
      {"documents_share", kTask},
      {"documents_create", kTask},
      {"documents_edit_save", kTask},
      {"documents_edit_start", kTask},
      {"documents_edit_read", kTask},
      {"documents_read", kTask},
      {"notes_remove", kTask},
      {"notes_update", kTask},
      {"notes_create", kTask},
      {"recording_download", kTask},
      {"recordings_request", kTask},
      {"images_storage", kInPlace},
      {"images_request", kTask},
      {"notes_get", kTask},
      {"notes_list", kTask},
      {"note_draft_clear", kTask},
      {"note_draft_list", kTask},
      {"note_draft_read", kTask},
      {"note_draft_write", kTask},
      {"respond_to_write_approval", kTask},
      {"forms_import_approved", kTask},
      {"forms_import_approved_batch", kTask},
      {"get_tool_status", kTask},
      {"cancel_operation", kTask},
      {"send_message", kTask},
      {"generate_session_title", kTask},
      {"remove_connector", kTask},
      {"set_connector_enabled", kTask},
      {"list_connectors", kTask},
      {"list_vireon_tools", kTask},
      {"vireon_sidecar_restart", kTask},
      {"vireon_sidecar_status", kTask},
      {"vireon_probe_saved_connection", kTask},
      {"vireon_active_connection", kTask},
      {"vireon_activate_connection", kTask},
      {"vireon_forget_all_connections", kTask},
      {"vireon_forget_connection", kTask},
      {"vireon_set_write_mode", kTask},
      {"vireon_probe_server", kTask},
      {"vireon_reconnect_active", kTask},
      {"vireon_probe_active", kTask},
      {"vireon_disconnect", kTask},
      {"vireon_save_connection_fields", kTask},
      {"vireon_update_connection", kTask},
      {"vireon_save_connection", kTask},
      {"vireon_list_connections", kTask},
      {"vireon_connection_target", kTask},
      {"vireon_probe_connection", kTask},
      {"test_vireon_connection", kTask},
      {"get_vireon_config", kTask},
      {"configure_vireon", kTask},
      {"respond_to_local_action", kTask},
      {"file_refs_read", kTask},
      {"list_file_actions", kTask},
      {"file_refs_bind", kTask},
      {"file_refs_release_ids", kTask},
      {"file_refs_release", kTask},
      {"file_refs_register", kTask},
      {"stop_local_action", kTask},
      {"run_local_action", kTask},
      {"preview_local_action", kTask},
      {"list_local_action_recipes", kTask},
      {"forms_grant_consent", kTask},
      {"expand_dropped_paths", kTask},
      {"forms_inspect_refs", kTask},
      {"forms_inspect_pdfs", kTask},
      {"forms_parse_pdf", kTask},
      {"forms_cache_spec", kTask},
      {"run_vireon_forms_plan", kTask},
      {"forms_note_approved_plan", kInPlace},
      {"knowledge_subscribe_realtime", kTask},
      {"knowledge_unsubscribe_realtime", kTask},
      {"knowledge_sign_in", kTask},
      {"knowledge_sign_out", kTask},
      {"knowledge_auth_status", kTask},
      {"knowledge_list_orgs", kTask},
      {"knowledge_select_org", kTask},
      {"knowledge_upload", kTask},
      {"knowledge_search", kTask},
      {"knowledge_get_entry", kTask},
      {"knowledge_list_documents", kTask},
      {"knowledge_get_document", kTask},
      {"knowledge_create_document", kTask},
      {"knowledge_update_document", kTask},
      {"upload_knowledge_file", kTask},
      {"refresh_signed_url", kTask},
      {"download_knowledge_file", kTask},
      {"knowledge_save_download", kTask},
      {"knowledge_update_sharing", kTask},
      {"knowledge_delete_document", kTask},
      {"knowledge_get_shareable_users", kTask},
      {"list_documents_for_search", kTask},
      {"knowledge_pdf", kTask},
      {"transfer_organization_ownership", kTask},
      {"remove_organization_member", kTask},
      {"change_member_role", kTask},
      {"get_pending_organization_invites", kTask},
      {"decline_organization_invite", kTask},
      {"accept_organization_invite", kTask},
      {"create_organization_invite", kTask},
      {"invite_organization_member", kTask},
      {"list_organization_members", kTask},
      {"set_default_organization", kTask},
      {"delete_organization", kTask},
      {"rename_organization", kTask},
      {"get_organization_details", kTask},
      {"create_organization", kTask},
      {"list_organizations", kTask},
      {"set_default_organization_id", kTask},
      {"list_user_organizations", kTask},
      {"dictation_request_permission", kInPlace},
      {"dictation_vocabulary_update", kTask},
      {"dictation_vocabulary_remove", kTask},
      {"dictation_vocabulary_add", kTask},
      {"dictation_vocabulary_list", kTask},
      {"dictation_history_remove_all", kTask},
      {"dictation_history_remove", kTask},
      {"dictation_history_list", kTask},
      {"dictation_mic_test_stop", kTask},
      {"dictation_mic_test_start", kTask},
      {"dictation_list_microphones", kInPlace},
      {"dictation_card_close_rect", kInPlace},
      {"dictation_service", kTask},
      {"dictation_status", kInPlace},
      {"dictation_set_interface_language", kInPlace},
      {"dictation_set_settings", kInPlace},
      {"dictation_get_settings", kInPlace},
      {"dictation_set_organization", kInPlace},
  };
  const CommandTable table = application_command_table();
  // Equal sizes alone prove little, so the checks below work in both directions: each pinned name
  // must be in the table, and each name in the table must be pinned. This line reports the
  // difference in number, the loops report the names.
  EXPECT_EQ(table.entries().size(), expected.size());
  std::set<std::string_view> pinned;
  for (const auto& [name, mode] : expected) {
    // A row pasted twice would keep the size right while hiding a command that was left out: 164
    // different names and one repeat also make 165 rows.
    EXPECT_TRUE(pinned.insert(name).second) << name << " is pinned twice";
    const CommandEntry* entry = table.find(name);
    // ASSERT ends the test here for a missing name, because the next line reads through the
    // pointer.
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->mode, mode) << name;
  }
  // The reverse direction names a command that was added to the table but not pinned, which the
  // size check can only show as a number.
  for (const CommandEntry& entry : table.entries()) EXPECT_TRUE(pinned.contains(entry.name)) << entry.name;
}

// A size that no window can take is refused before anything is queued, with or without a window loop.
TEST(AnimateWindowResize, RefusesSizesThatAreNotFiniteAndAboveZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CommandTable table = application_command_table();
  const CommandEntry* entry = table.find("animate_window_resize");
  ASSERT_NE(entry, nullptr);
  // Each case holds the arguments and the start of the expected message; the common ending is
  // added at the comparison. In the first case only the width breaks the rule, as 1e12 is finite
  // and above 0, and it must be printed in full as 1000000000000, not as 1e+12. The other cases
  // spoil one side at a time with zero, an infinity of either sign, or NaN.
  const std::vector<std::pair<Json, std::string>> cases{
      {Json{{"width", -5}, {"height", 1e12}, {"center", true}}, "Invalid window size -5 x 1000000000000"},
      {Json{{"width", 800}, {"height", 0}, {"center", false}}, "Invalid window size 800 x 0"},
      {Json{{"width", inf}, {"height", 600}, {"center", false}}, "Invalid window size inf x 600"},
      {Json{{"width", 800}, {"height", -inf}, {"center", true}}, "Invalid window size 800 x -inf"},
      {Json{{"width", nan}, {"height", 600}, {"center", true}}, "Invalid window size nan x 600"},
  };
  for (const auto& [args, start] : cases) {
    SCOPED_TRACE(args.dump());
    const CommandContext context{"animate_window_resize", "main", nullptr};
    // The body is called straight from the entry, without a dispatcher, so the failure is still a
    // Json value and not yet the text a responder would get.
    const auto answer = entry->body(context, ArgReader("animate_window_resize", args));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().value, Json(start + ": the width and the height must be finite numbers above 0"));
  }
  // A valid size gets past the check and fails only for want of a window loop.
  const Json valid{{"width", 800}, {"height", 600}, {"center", true}};
  const auto answer =
      entry->body(CommandContext{"animate_window_resize", "main", nullptr}, ArgReader("animate_window_resize", valid));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().value, Json("Failed to dispatch to main thread: there is no window loop"));
}

// The knowledge base's sign-in, organisation, entry and search commands are built: they read their
// arguments and answer the held state instead of "not available yet".
TEST(CommandTable, KnowledgeSignInAndOrganisationCommandsAreBuilt) {
  const CommandTable table = application_command_table();
  // Runs a command's body directly. The check is EXPECT and not ASSERT because ASSERT expands to a
  // plain return, which a lambda that returns a value cannot contain. Pass only names the table
  // holds, since the entry is used right after the check.
  const auto call = [&](std::string_view name, const Json& args) {
    const CommandEntry* entry = table.find(name);
    EXPECT_NE(entry, nullptr) << name;
    return entry->body(CommandContext{std::string(name), "main", nullptr}, ArgReader(name, args));
  };
  // The email is present, so the failure must name the password, the one key left out.
  const auto sign_in = call("knowledge_sign_in", Json{{"email", "a@b.c"}});
  ASSERT_FALSE(sign_in);
  EXPECT_EQ(sign_in.error().value, Json("command knowledge_sign_in missing required key password"));
  const auto select = call("knowledge_select_org", Json::object());
  ASSERT_FALSE(select);
  EXPECT_EQ(select.error().value, Json("command knowledge_select_org missing required key orgId"));
  // Called with an empty object, a body reports the first required key it misses. These pairs
  // therefore also pin which key that is: reading another required argument before `title` in
  // knowledge_upload would change the message.
  const std::vector<std::pair<std::string, std::string>> missing{
      {"knowledge_upload", "title"}, {"knowledge_get_entry", "entryId"}, {"knowledge_search", "query"}};
  for (const auto& [name, key] : missing) {
    const auto answer = call(name, Json::object());
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error().value, Json("command " + name + " missing required key " + key));
  }
  // The query is valid, so the failure can only come from the limit. It shows that 2.5 is refused
  // and not cut down to 2. Only the start of the message is compared, which leaves the reason
  // after it free to change.
  const auto fraction = call("knowledge_search", Json{{"query", "q"}, {"limit", 2.5}});
  ASSERT_FALSE(fraction);
  EXPECT_TRUE(fraction.error().value.get<std::string>().starts_with("invalid args `limit` for command"));
  const auto status = call("knowledge_auth_status", Json::object());
  ASSERT_TRUE(status);
  // Comparing the text and not a parsed value pins the order of the keys as well, and shows that
  // the empty fields are sent as null and not left out.
  EXPECT_EQ(to_json_text(status.value()), R"({"session":null,"current_org":null,"role":null})");
}

// Near misses must not be found: another case, a space or line break at either end, a name cut
// short or made longer, a hyphen for an underscore, and the empty name. A lookup that trimmed,
// folded case or matched prefixes would fail here.
TEST(CommandTable, MatchesNamesExactly) {
  const CommandTable table = application_command_table();
  for (const char* name : {"Open_url", "open_url ", " open_url", "open_ur", "open_urls", "OPEN_URL", "open-url", "",
                           "open_url\n", "list_skills_", "get_app_versio"}) {
    EXPECT_EQ(table.find(name), nullptr) << '"' << name << '"';
  }
  EXPECT_NE(table.find("open_url"), nullptr);
  // The length of 9 takes in the eight letters of open_url and the zero byte after them. Without
  // it the constructor would stop at the zero byte and build plain "open_url", which the table
  // does hold, so the test would check nothing new.
  const std::string with_nul("open_url\0", 9);
  EXPECT_EQ(table.find(with_nul), nullptr);
}

// Pins how the reader tells four cases apart: a good value, a key that is absent, a value of the
// wrong type, and a null. The page sees these texts, so their wording is part of the contract.
TEST(ArgReader, AnswersWithTheBridgeTexts) {
  const Json args = {{"url", "https://example.com"}, {"count", "seven"}, {"extra", true}};
  const ArgReader reader("open_url", args);
  EXPECT_EQ(reader.required<std::string>("url").value(), "https://example.com");

  auto missing = reader.required<std::string>("organizationId");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value, Json("command open_url missing required key organizationId"));

  // "seven" is a string, and the reader refuses it for an int. The failure names both the key and
  // the command, and differs from the one for a missing key.
  auto wrong = reader.required<int>("count");
  ASSERT_FALSE(wrong);
  const std::string text = wrong.error().value.get<std::string>();
  EXPECT_TRUE(text.starts_with("invalid args `count` for command `open_url`: ")) << text;

  // Two layers are checked: value() holds because an absent optional key is no failure, and the
  // optional inside it is empty.
  EXPECT_FALSE(reader.optional<std::string>("absent").value().has_value());
  const Json null_value = {{"v", nullptr}};
  // For an optional argument a null counts as absent, so it succeeds with no value even though
  // null is not an int.
  EXPECT_FALSE(ArgReader("x_command", null_value).optional<int>("v").value().has_value());
  // A present null is not a value of a required text.
  EXPECT_FALSE(ArgReader("x_command", null_value).required<std::string>("v"));
}

// Collects the answers that a dispatcher sends through responders.
struct Answers {
  // Guards `received`, which responders fill from whichever thread answers. The tests read the
  // list without the lock only after wait_for has seen the last answer they expect.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, std::string>> received;

  // The responder keeps a pointer to this object, so the Answers must outlive every call that was
  // given one.
  platform::Responder responder() {
    return platform::Responder([this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      received.emplace_back(ok, std::move(text));
      // Notifying under the lock means a waiter cannot return, and the test cannot destroy this
      // object, before the notification is done: the waiter needs the same mutex to look at the
      // list.
      changed.notify_all();
    });
  }
  // Waits until at least `count` answers have arrived in total, not `count` new ones, and returns
  // false if ten seconds pass first. The condition is tested before sleeping, so answers that came
  // before the call are not missed.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= count; });
  }
};

// A false return means the dispatcher has not taken the call: the responder is still unanswered
// and the caller may settle it. "Open_url" differs from a real command only in its capital letter,
// so this also covers exact matching on the dispatch path.
TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  WorkerPool pool(2);
  Dispatcher dispatcher(std::make_shared<CommandTable>(application_command_table()), pool, nullptr);
  Answers answers;
  platform::Invocation call{"Open_url", Json::object(), "main", answers.responder()};
  EXPECT_FALSE(dispatcher.dispatch(call));
  EXPECT_FALSE(call.responder.answered());
  call.responder.reject("done"); // settle it here so that its release does not answer later
}

TEST(Dispatcher, APendingTaskCommandFailsWithAnErrorBodyString) {
  WorkerPool pool(2);
  Dispatcher dispatcher(std::make_shared<CommandTable>(application_command_table()), pool, nullptr);
  Answers answers;
  platform::Invocation call{"dictation_mic_test_stop", Json::object(), "main", answers.responder()};
  ASSERT_TRUE(dispatcher.dispatch(call));
  // dispatch() returning true says only that the call was accepted; the answer of a Task command
  // comes later, so it must be waited for.
  ASSERT_TRUE(answers.wait_for(1));
  const auto& [ok, text] = answers.received[0];
  EXPECT_FALSE(ok);
  // The failure value is a JSON string whose content is the error body.
  const Json failure = parse_json(text).value();
  // The text is encoded twice. The first parse yields a string, and only parsing that string
  // yields the object with code, message and details.
  ASSERT_TRUE(failure.is_string()) << text;
  const Json body = parse_json(failure.get<std::string>()).value();
  EXPECT_EQ(body["code"], "INTERNAL_ERROR");
  EXPECT_NE(body["message"].get<std::string>().find("dictation_mic_test_stop is not available yet"), std::string::npos);
  // Only the presence of the key is pinned, so its value may be anything, null included.
  EXPECT_TRUE(body.contains("details"));
}

// Proves that answers follow the order of finishing and not of dispatch, without relying on
// sleeps: the first call is made to wait for the second one's answer.
TEST(Dispatcher, TwoQuickCallsOfATaskEachGetTheirOwnAnswerInFinishingOrder) {
  // Declared before the pool and the dispatcher, unlike in the other tests, because the body below
  // waits on it. Locals are destroyed in reverse order, so it outlives both.
  Answers answers;
  // Echoes `value`; a call with `after_answers` finishes only once that many answers have arrived.
  auto echo = [&answers](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    // TRY leaves the body with the failure when an argument cannot be read, so the lines after it
    // have a usable value.
    const auto value = TRY(args.required<std::string>("value"));
    const auto after = TRY(args.optional<int>("after_answers"));
    if (after && !answers.wait_for(static_cast<std::size_t>(*after))) {
      return fail(CommandFailure::text("the other answer did not arrive"));
    }
    return OrderedJson(value);
  };
  // The real entries are copied and one test command is added, so the dispatcher runs with the
  // application's table plus the echo.
  std::vector<CommandEntry> entries = application_command_table().entries();
  entries.push_back({"test_echo_slowly", RunMode::Task, echo});
  // At least two workers are needed. The slow call holds one while it waits, and with a single
  // worker the quick call could not start until that wait had timed out.
  WorkerPool pool(4);
  Dispatcher dispatcher(std::make_shared<CommandTable>(std::move(entries)), pool, nullptr);
  // With after_answers at 1, this body sleeps until `received` holds one entry. The quick call has
  // no such key and adds "second", the size becomes 1, this body wakes and adds "first", and the
  // size of 2 ends the test's own wait.
  platform::Invocation slow{"test_echo_slowly", Json{{"value", "first"}, {"after_answers", 1}}, "main",
                            answers.responder()};
  platform::Invocation quick{"test_echo_slowly", Json{{"value", "second"}}, "main", answers.responder()};
  // If dispatch ran the body itself, the slow call would wait its full ten seconds for a second
  // call not yet dispatched, far beyond the 200 ms allowed.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(dispatcher.dispatch(slow));
  ASSERT_TRUE(dispatcher.dispatch(quick));
  // Dispatching a task does not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  ASSERT_TRUE(answers.wait_for(2));
  // The values are JSON text, so the echoed strings arrive with their quotation marks.
  EXPECT_EQ(answers.received[0], std::make_pair(true, std::string("\"second\"")));
  EXPECT_EQ(answers.received[1], std::make_pair(true, std::string("\"first\"")));
}

TEST(Dispatcher, UnreadableArgumentsStopTheBodyBeforeItActs) {
  // Raised only after the argument has been read, so a count of 0 at the end proves that neither
  // call got past TRY.
  std::atomic<int> ran{0};
  std::vector<CommandEntry> entries;
  entries.push_back(
      {"test_needs_value", RunMode::InPlace, [&ran](const CommandContext&, const ArgReader& args) -> CommandAnswer {
         const auto value = TRY(args.required<std::string>("someValue"));
         ++ran;
         return OrderedJson(value);
       }});
  WorkerPool pool(1);
  Dispatcher dispatcher(std::make_shared<CommandTable>(std::move(entries)), pool, nullptr);
  Answers answers;
  platform::Invocation missing{"test_needs_value", Json::object(), "main", answers.responder()};
  // The number 3 is not turned into the text "3"; a wrong type stops the body just as a missing
  // key does.
  platform::Invocation wrong{"test_needs_value", Json{{"someValue", 3}}, "main", answers.responder()};
  ASSERT_TRUE(dispatcher.dispatch(missing));
  ASSERT_TRUE(dispatcher.dispatch(wrong));
  ASSERT_TRUE(answers.wait_for(2));
  // An argument failure travels as a JSON string of the plain message, without the error body that
  // a command not yet available sends. The fixed indexes rely on these two in-place calls
  // answering in the order they were dispatched.
  EXPECT_EQ(answers.received[0].second, "\"command test_needs_value missing required key someValue\"");
  EXPECT_TRUE(answers.received[1].second.starts_with("\"invalid args `someValue` for command `test_needs_value`: "));
  EXPECT_EQ(ran.load(), 0);
}

// An exception in a body must neither escape dispatch() nor leave the caller waiting: it becomes a
// failure that carries the INTERNAL_ERROR code.
TEST(Dispatcher, ABodyThatThrowsStillAnswers) {
  std::vector<CommandEntry> entries;
  entries.push_back({"test_throws_now", RunMode::InPlace, [](const CommandContext&, const ArgReader&) -> CommandAnswer {
                       throw std::runtime_error("boom");
                     }});
  WorkerPool pool(1);
  Dispatcher dispatcher(std::make_shared<CommandTable>(std::move(entries)), pool, nullptr);
  Answers answers;
  platform::Invocation call{"test_throws_now", Json::object(), "main", answers.responder()};
  ASSERT_TRUE(dispatcher.dispatch(call));
  ASSERT_TRUE(answers.wait_for(1));
  EXPECT_FALSE(answers.received[0].first);
  // A search in the raw text is enough here, because the code reads the same however often the
  // body around it is encoded.
  EXPECT_NE(answers.received[0].second.find("INTERNAL_ERROR"), std::string::npos);
}

TEST(LogLevel, OnlyAWholeLevelNameChoosesTheLevel) {
  using spdlog::level::level_enum;
  // Unset and empty both give info, as does anything that is not exactly one level name. Case is
  // ignored, but spaces are not trimmed and lists or `name=level` pairs are not parsed, so
  // "corvella=debug" gives info and not debug. "warn" is a known name while "warning" is not.
  const std::vector<std::pair<std::optional<std::string_view>, level_enum>> cases = {
      {std::nullopt, level_enum::info},
      {"", level_enum::info},
      {"DEBUG", level_enum::debug},
      {"trace", level_enum::trace},
      {"Off", level_enum::off},
      {"warn", level_enum::warn},
      {"error", level_enum::err},
      {"info,mcp=debug", level_enum::info},
      {"corvella=debug", level_enum::info},
      {" debug", level_enum::info},
      {"warning", level_enum::info},
  };
  for (const auto& [value, expected] : cases) {
    // The value is read only when it is set, since reading an empty optional is undefined; the
    // unset case prints a marker instead.
    EXPECT_EQ(app::log_level_from(value), expected) << (value ? *value : "<unset>");
  }
}

} // namespace
} // namespace corvella::commands
