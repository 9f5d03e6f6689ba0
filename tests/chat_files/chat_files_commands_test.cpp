// The six commands of the dropped-file table, run as the bridge runs them: arguments by their
// camelCase keys, failures as the error body the page receives.

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/chat_files_commands.hpp"
#include "config/temp_dir.hpp"
#include "connections/launch_settings.hpp"
#include "services/services_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::commands {
namespace {

// Calls the command bodies directly, with a context and an argument reader built by hand, against
// a table and a readiness flag that the fixture owns. Files are real ones in a temporary folder,
// and ids flow from one answer into the arguments of the next: registering yields them, and
// binding, reading, listing actions and releasing take them. Assertions look at the answer, the
// captured log and the table itself. The last test goes by command name through the services
// fixture instead, so it uses shared state and has to release what it registers.
class ChatFilesCommandsTest : public ::testing::Test {
 protected:
  // The body and its name arrive separately and nothing compares them, so a caller has to pass a
  // matching pair; the name goes into both the context and the argument reader.
  CommandAnswer run(const CommandBody& body, std::string_view name, const Json& args) {
    CommandContext context{std::string(name), "main", nullptr};
    ArgReader reader(name, args);
    return body(context, reader);
  }
  // The error body of a failed answer.
  static Json error_of(const CommandAnswer& answer) {
    // An answer that unexpectedly succeeded is recorded as a failure and yields a null value, so
    // the caller's comparisons fail instead of reading a missing error. The error value is a JSON
    // string whose text is itself JSON, hence the second parse.
    EXPECT_FALSE(answer);
    if (answer) return Json();
    return parse_json(answer.error().value.get<std::string>()).value();
  }
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_.path() / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any command opens it.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  Json registered(const std::vector<std::string>& paths, const std::string& surface) {
    auto answer =
        run(commands_.file_refs_register, "file_refs_register", Json{{"paths", paths}, {"surfaceId", surface}});
    // The streamed text is evaluated only when the check fails, so error() is not touched on a
    // successful answer. A failure returns null, whose size is 0.
    EXPECT_TRUE(answer) << answer.error().value.dump();
    return answer ? Json(answer.value()) : Json();
  }

  testing_support::TempDir dir_;
  chat_files::FileRefTable table_;
  std::atomic<bool> ready_{true};
  // Declared last because it is built from table_ and reads ready_ through the lambda. The flag is
  // loaded at each call, so a test can flip it after the commands exist.
  ChatFilesCommands commands_ = make_chat_files_commands(table_, [this] { return ready_.load(); });
};

TEST_F(ChatFilesCommandsTest, RefusalsComeInTheirOrderAndChangeNothing) {
  struct Case {
    const CommandBody* body;
    std::string name;
    Json args;
    std::string message;
  };
  // The first case breaks two rules at once, with no paths and a blank surface, and the message
  // about files wins, so paths are checked before the surface. Spaces or a tab count as blank just
  // as "" does.
  const Case cases[] = {
      {&commands_.file_refs_register, "file_refs_register", Json{{"paths", Json::array()}, {"surfaceId", "  "}},
       "Configuration error: no files were given to register"},
      {&commands_.file_refs_register, "file_refs_register", Json{{"paths", {"/tmp/x"}}, {"surfaceId", "  "}},
       "Configuration error: a surface id is required"},
      {&commands_.file_refs_bind, "file_refs_bind", Json{{"refIds", Json::array()}, {"sessionId", "\t"}},
       "Configuration error: a session id is required"},
      {&commands_.file_refs_read, "file_refs_read", Json{{"refId", "fr_1"}, {"sessionId", ""}},
       "Configuration error: a session id is required"},
  };
  for (const auto& c : cases) {
    const Json error = error_of(run(*c.body, c.name, c.args));
    EXPECT_EQ(error["code"], "CONFIG_ERROR") << c.name;
    EXPECT_EQ(error["message"], c.message) << c.name;
  }
  // None of the refused calls left an entry. The lock is a temporary that ends with this
  // statement, so it is not held during the next command.
  EXPECT_EQ(table_.lock().size(), 0u);
  // A missing argument is the bridge's refusal, before the body runs.
  EXPECT_FALSE(run(commands_.file_refs_register, "file_refs_register", Json{{"surfaceId", "s"}}));
}

TEST_F(ChatFilesCommandsTest, RegisterBindReadAndReleaseAsThePageUsesThem) {
  test::LogCapture log;
  const std::string pdf = write("Anmeldung.pdf", "%PDF-1.7 x");
  // Answers keep the order of the paths, so refs[0] is the PDF and refs[1] the text file. The
  // surface ends in a blank on purpose; the release below depends on it.
  const Json refs = registered({pdf, write("notes.txt", "t")}, "chat-input ");
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0]["name"], "Anmeldung.pdf");
  EXPECT_EQ(refs[0]["bytes"], 10);
  EXPECT_NE(log.text().find("[REFS] registered 2 file(s) on surface chat-input "), std::string::npos);
  EXPECT_EQ(log.text().find(pdf), std::string::npos) << "no path reaches the log";

  // Bind: one unknown, one unbound, one bound to another session.
  const Json foreign = registered({write("other.pdf", "%PDF-other")}, "s2");
  // Binds the third file to session-B through the table itself, which sets up an entry another
  // session holds.
  ASSERT_TRUE(table_.resolve(foreign[0]["ref_id"].get<std::string>(), "session-B"));
  auto bound =
      run(commands_.file_refs_bind, "file_refs_bind",
          Json{{"refIds", {"fr_unknown", refs[0]["ref_id"], foreign[0]["ref_id"]}}, {"sessionId", "session-A"}});
  ASSERT_TRUE(bound);
  // Only refs[0] could be bound. Ids that are unknown or held elsewhere are left out of the count
  // and do not fail the call.
  EXPECT_EQ(bound.value(), 1);
  EXPECT_EQ(table_.lock().find(refs[0]["ref_id"].get<std::string>())->chat, "session-A");

  // Read: bound elsewhere is not held; an unbound one is bound by reading it.
  auto foreign_read = run(commands_.file_refs_read, "file_refs_read",
                          Json{{"refId", foreign[0]["ref_id"]}, {"sessionId", "session-A"}});
  // A reference held by another session is a normal answer with a status, not a command error.
  ASSERT_TRUE(foreign_read);
  EXPECT_EQ(to_json_text(foreign_read.value()), R"({"status":"unavailable","reason":"not_held"})");
  auto text_read =
      run(commands_.file_refs_read, "file_refs_read", Json{{"refId", refs[1]["ref_id"]}, {"sessionId", "session-C"}});
  ASSERT_TRUE(text_read);
  EXPECT_EQ(text_read.value()["reason"], "not_previewable");
  // Binding does not depend on a preview being possible: the text file is refused as not
  // previewable and still belongs to session-C afterwards.
  EXPECT_EQ(table_.lock().find(refs[1]["ref_id"].get<std::string>())->chat, "session-C");
  auto pdf_read =
      run(commands_.file_refs_read, "file_refs_read", Json{{"refId", refs[0]["ref_id"]}, {"sessionId", "session-A"}});
  ASSERT_TRUE(pdf_read);
  EXPECT_EQ(pdf_read.value()["status"], "ready");
  // Ten bytes take four groups of base64, so 4 * 4 = 16 characters.
  EXPECT_NE(log.text().find("[REFS] read 16 b64-char(s) of application/pdf for the panel"), std::string::npos);

  // The surface is kept exactly as given: the trimmed one releases nothing.
  auto trimmed = run(commands_.file_refs_release, "file_refs_release", Json{{"surfaceId", "chat-input"}});
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed.value(), 0);
  auto released = run(commands_.file_refs_release, "file_refs_release", Json{{"surfaceId", "chat-input "}});
  ASSERT_TRUE(released);
  // The two are the PDF bound to session-A and the text file bound to session-C. The entry on
  // surface s2 remains.
  EXPECT_EQ(released.value(), 2) << "bound entries go with their surface";
  EXPECT_EQ(table_.lock().size(), 1u);

  // The same call runs twice: the first removes the entry left on s2 and counts 1, the second
  // finds nothing and counts 0. The unknown id never adds to the count.
  for (int expected : {1, 0}) {
    auto by_id = run(commands_.file_refs_release_ids, "file_refs_release_ids",
                     Json{{"refIds", {foreign[0]["ref_id"], "fr_none"}}});
    ASSERT_TRUE(by_id);
    EXPECT_EQ(by_id.value(), expected);
  }
}

TEST_F(ChatFilesCommandsTest, FileActionsFollowTheIntegrationsReadiness) {
  const Json refs = registered({write("form.pdf", "%PDF-1.7"), write("a.txt", "a")}, "s");
  // The text file stands first to show that it is dropped while the remaining ids keep the order
  // they were given in.
  const Json ids = {refs[1]["ref_id"], refs[0]["ref_id"], "msg:abc:0"};
  ready_ = false;
  auto none = run(commands_.list_file_actions, "list_file_actions", Json{{"refIds", ids}});
  ASSERT_TRUE(none);
  EXPECT_EQ(to_json_text(none.value()), "[]");
  ready_ = true;
  auto some = run(commands_.list_file_actions, "list_file_actions", Json{{"refIds", ids}});
  ASSERT_TRUE(some);
  // The PDF qualifies through its table entry. The msg: address has no entry there and qualifies
  // by its form alone.
  EXPECT_EQ(to_json_text(some.value()), R"([{"id":"vireon.import_forms","integration":"vireon","label_key":)"
                                        R"("localActions.fileActions.vireon.import_forms","ref_ids_applicable":[")" +
                                            refs[0]["ref_id"].get<std::string>() + R"(","msg:abc:0"]}])");
}

// The application's command table serves the six commands from the process-wide table, with the
// integration's readiness read from the settings file.
class ApplicationTable : public services_test::ServicesTest {};

TEST_F(ApplicationTable, ServesTheDroppedFileCommands) {
  const std::string path = (data_dir_ / "Formular.pdf").string();
  std::ofstream(path, std::ios::binary) << "%PDF-1.7";
  auto registered = run("file_refs_register", Json{{"paths", {path}}, {"surfaceId", "app-table-test"}});
  ASSERT_TRUE(registered) << registered.error().value.dump();
  const std::string id = registered.value()[0]["ref_id"];

  auto disabled = run("list_file_actions", Json{{"refIds", {id}}});
  ASSERT_TRUE(disabled);
  EXPECT_EQ(to_json_text(disabled.value()), "[]");
  // The settings change between two identical calls, and the second already offers the action, so
  // readiness is not fixed when the table of commands is built.
  ASSERT_TRUE(connections::set_vireon_tool_flags({true, true}));
  auto enabled = run("list_file_actions", Json{{"refIds", {id}}});
  ASSERT_TRUE(enabled);
  EXPECT_EQ(enabled.value()[0]["ref_ids_applicable"], OrderedJson::array({id}));

  // The table outlives this test, so the entry is taken out again; the count of 1 also shows that
  // nothing else used this surface name.
  auto released = run("file_refs_release", Json{{"surfaceId", "app-table-test"}});
  ASSERT_TRUE(released);
  EXPECT_EQ(released.value(), 1);
}

} // namespace
} // namespace corvella::commands
