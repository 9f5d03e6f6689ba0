// The main road end to end, with the real parts wherever they exist: the program's command table run
// through its dispatcher, the engine built by the program's orchestrator initialisation, the practice
// connection tested and activated through the connection commands, the real connector on a practice
// database of the test's own in the throwaway PostgreSQL; the one fake cloud stands in for the backend
// (chat tables, the audit procedure) and the web platform (the model, whose answers the test scripts).
//
// Each test checks the practice table from a session of its own, never through the program.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "config/app_config.hpp"
#include "config/credentials.hpp"
#include "config/environment.hpp"
#include "connections/connections_test_support.hpp"
#include "connector/import_test_database.hpp"
#include "engine/engine_state.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "fakes/scripted_model.hpp"
#include "startup/orchestrator_init.hpp"
#include "support/event_recorder.hpp"
#include "support/postgres.hpp"
#include "support/wait.hpp"
#include "util/random.hpp"
#include "util/worker_pool.hpp"

namespace corvella::e2e {
namespace {

using namespace std::chrono_literals;
using corvella::test::postgres_env;
using testing::text_answer;
using testing::tool_answer;

constexpr std::string_view kApprovalRequest = "vireon-write-approval-request";
constexpr std::string_view kOrganization = "org-e2e-1";
const std::string kTerminarten = "SELECT ident, kuerzel, bezeichnung FROM terminart ORDER BY ident";

// The one fake cloud of this test program. The run environment is stored once per process and points
// at it, as the program's own points at the hosted services.
struct Cloud {
  testing::FakeBackend backend;
  testing::FakeWebPlatform web;
  testing::ChatScript script;

  Cloud() {
    backend.start();
    web.script_chat([this](const Json& body) { return script.next(body); });
    Environment env;
    env.name = EnvironmentName::Test;
    env.supabase = ParsedUrl{backend.url() + "/", "http", "127.0.0.1"};
    env.web = ParsedUrl{web.base_url() + "/", "http", "127.0.0.1"};
    env.anon_key = backend.anon_key();
    env.project = "e2etestproject";
    EXPECT_TRUE(store_environment(env));
  }
};

Cloud& cloud() {
  static Cloud* instance = new Cloud();
  return *instance;
}

// What a command answered.
struct Answer {
  bool ok = false;
  Json value;
};

// One row of the audit procedure as the backend received it, with the practice table as a session of
// its own saw it at that moment.
struct AuditCall {
  Json arguments;
  std::string table_then;
};

class MainRoadEndToEnd : public connections::test::ConnectionsTest {
 protected:
  void SetUp() override {
    cloud();
    ConnectionsTest::SetUp();
    database_ = connector::test::create_practice_database();
    admin_ = std::make_unique<connector::test::AdminConnection>(database_);

    // The built connector, trusting the test CA.
    const char* bin_dir = std::getenv("CORVELLA_BIN_DIR");
    connector_ = std::string(bin_dir != nullptr ? bin_dir : "build/bin") + "/corvella-vireon-mcp";
    ::setenv("VIREON_MCP_BIN", connector_.c_str(), 1);
    ::setenv("SSL_CERT_FILE", postgres_env().ca_file.c_str(), 1);

    // The person is signed in; the backend holds the chat tables and the audit procedure.
    auto& backend = cloud().backend;
    token_ = backend.issue_token("u-1", "anna@praxis.test");
    ASSERT_TRUE(set_supabase_access_token(token_));
    backend.set_rows("llm_discoveries", {});
    backend.set_rows("chat_sessions", {});
    backend.set_rows("chat_messages", {});
    backend.on_insert("chat_messages", [this](Json& row) {
      if (!row.contains("id")) row["id"] = uuid_v4();
      row["created_at"] = timestamp(++inserted_);
    });
    backend.rpc("vireon_record_write", [this](const Json& arguments, const httplib::Request&) {
      // A session of its own: what the practice holds while the audit row is written.
      const std::string table = connector::test::AdminConnection(database_).run(kTerminarten);
      std::lock_guard lock(audit_mutex_);
      audits_.push_back(AuditCall{arguments, table});
      return testing::FakeAnswer{200, "null"};
    });

    // The Vireon tool is installed; the program starts and builds its engine; then the person tests and
    // activates the practice connection.
    write_vireon_settings(Json{{"host", postgres_env().host},
                               {"port", postgres_env().tls_port},
                               {"database", database_},
                               {"username", postgres_env().read_write.user},
                               {"ssl_mode", "require"}});
    ASSERT_TRUE(set_credential(kVireonPasswordAccount, postgres_env().read_write.password));
    startup::initialize_orchestrator(startup::program_orchestrator_parts());
    activate(database_);
    before_ = table();
  }

  void TearDown() override {
    // A test that failed with its card open must not leave the turn waiting for an answer.
    engine::cancel_operation(engine::engine_state());
    cloud().backend.on_insert("chat_messages", nullptr);
    cloud().backend.rpc("vireon_record_write", nullptr);
    admin_.reset();
    connector::test::drop_practice_database(database_);
    ::unsetenv("VIREON_MCP_BIN");
    ConnectionsTest::TearDown();
  }

  static std::string timestamp(int n) {
    return "2026-12-18T10:" + std::string(n / 60 < 10 ? "0" : "") + std::to_string(n / 60) + ":" +
           std::string(n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + ".250+00:00";
  }

  // Starts a command as the front end calls it; its answer arrives later.
  std::future<Answer> start(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    platform::Invocation call{name, std::move(args), "main", platform::Responder([promise](bool ok, std::string text) {
                                auto parsed = parse_json(text);
                                promise->set_value(Answer{ok, parsed ? *parsed : Json(text)});
                              })};
    EXPECT_TRUE(dispatcher_.dispatch(call)) << name;
    return answer;
  }

  Answer run(const std::string& name, Json args = Json::object()) {
    auto answer = start(name, std::move(args));
    if (answer.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return {};
    }
    return answer.get();
  }

  // The connection test, then the activation of the tested connection (saved as new).
  void activate(const std::string& database) {
    const Json params{{"host", postgres_env().host},
                      {"port", postgres_env().tls_port},
                      {"database", database},
                      {"username", postgres_env().read_write.user},
                      {"password", postgres_env().read_write.password},
                      {"ssl_mode", "require"}};
    const Answer probe = run("vireon_probe_connection", Json{{"params", params}});
    ASSERT_TRUE(probe.ok && probe.value.value("ok", false)) << probe.value;
    const Answer active =
        run("vireon_activate_connection", Json{{"connectionId", probe.value["connection_id"]}, {"save", "new"}});
    ASSERT_TRUE(active.ok && active.value.value("ok", false)) << active.value;
  }

  // A chat with one earlier exchange (so the message is not its first and no title is asked for).
  std::string add_session() {
    const std::string id = uuid_v4();
    auto& backend = cloud().backend;
    backend.set_rows("chat_sessions", {Json{{"id", id},
                                            {"user_id", "u-1"},
                                            {"title", "Terminarten"},
                                            {"model_id", "claude-sonnet-4"},
                                            {"is_archived", false},
                                            {"last_message_at", nullptr},
                                            {"created_at", timestamp(0)},
                                            {"updated_at", timestamp(0)}}});
    backend.set_rows("chat_messages", {Json{{"id", uuid_v4()},
                                            {"session_id", id},
                                            {"role", "user"},
                                            {"content", Json::array({Json{{"type", "text"}, {"text", "Hallo"}}})},
                                            {"metadata", nullptr},
                                            {"created_at", timestamp(0)}},
                                       Json{{"id", uuid_v4()},
                                            {"session_id", id},
                                            {"role", "assistant"},
                                            {"content", Json::array({Json{{"type", "text"}, {"text", "Guten Tag."}}})},
                                            {"metadata", nullptr},
                                            {"created_at", timestamp(0)}}});
    inserted_ = 0;
    return id;
  }

  std::future<Answer> send(const std::string& session, const std::string& content) {
    return start("send_message", Json{{"sessionId", session}, {"content", content}, {"files", Json::array()}});
  }

  static Answer finish(std::future<Answer>& turn) {
    if (turn.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the turn did not end";
      return {};
    }
    return turn.get();
  }

  // The approval card the turn opened.
  OrderedJson await_card() {
    EXPECT_TRUE(test::eventually([&] { return !events_->payloads(kApprovalRequest).empty(); }, 60s));
    const auto cards = events_->payloads(kApprovalRequest);
    return cards.empty() ? OrderedJson() : cards.front();
  }

  Answer respond(const OrderedJson& card, bool approved) {
    Json args{{"requestId", card.value("request_id", std::string())}, {"approved", approved}};
    if (approved) args["organizationId"] = kOrganization;
    return run("respond_to_write_approval", std::move(args));
  }

  std::string table() { return admin_->run(kTerminarten); }

  // The stored chat rows of a session after the earlier exchange, in insertion order.
  std::vector<Json> stored_rows(const std::string& session) const {
    std::vector<Json> out;
    for (auto& row : cloud().backend.rows("chat_messages"))
      if (row.value("session_id", std::string()) == session) out.push_back(row);
    return out.size() > 2 ? std::vector<Json>(out.begin() + 2, out.end()) : std::vector<Json>{};
  }

  // The text of the tool_result block of the stored rows with this tool use id.
  std::string stored_result(const std::string& session, const std::string& tool_use_id) const {
    for (const auto& row : stored_rows(session))
      for (const auto& block : row["content"])
        if (block.value("type", std::string()) == "tool_result" &&
            block.value("tool_use_id", std::string()) == tool_use_id)
          return block["content"].is_string() ? block["content"].get<std::string>() : block["content"].dump();
    return {};
  }

  std::vector<AuditCall> audits() {
    std::lock_guard lock(audit_mutex_);
    return audits_;
  }

  static Json items() {
    return Json::array(
        {Json{{"kuerzel", "ab"}, {"bezeichnung", "Akutsprechstunde"}, {"dauer", 10}, {"farbe", "#FF8000"}},
         Json{{"kuerzel", "vs"}, {"bezeichnung", "Vorsorge"}, {"dauer", 20}, {"farbe", "#0080FF"}}});
  }

  // The practice as the approval card must show it.
  static OrderedJson practice_target(const std::string& database) {
    OrderedJson out = OrderedJson::object();
    out["host"] = postgres_env().host;
    out["port"] = postgres_env().tls_port;
    out["database"] = database;
    out["username"] = postgres_env().read_write.user;
    out["kundennummer"] = postgres_env().kundennummer;
    return out;
  }

  std::string database_;
  std::unique_ptr<connector::test::AdminConnection> admin_;
  std::string connector_;
  std::string token_;
  std::string before_;
  std::shared_ptr<test::EventRecorder> events_ = std::make_shared<test::EventRecorder>();
  WorkerPool pool_{4};
  commands::Dispatcher dispatcher_{std::make_shared<commands::CommandTable>(commands::application_command_table()),
                                   pool_, nullptr, events_};
  std::mutex audit_mutex_;
  std::vector<AuditCall> audits_;
  int inserted_ = 0;
};

TEST_F(MainRoadEndToEnd, AQueryGetsRealRowsThroughTheConnectorAndTheAnswerIsStoredAfterThem) {
  const std::string session = add_session();
  cloud().script.set(session, {{tool_answer({{"toolu_q", "vireon_query", Json{{"sql", kTerminarten}}}})},
                               {text_answer("Es gibt drei Terminarten: KG, NP und MR.")}});

  auto turn = send(session, "Welche Terminarten gibt es?");
  const Answer answer = finish(turn);
  ASSERT_TRUE(answer.ok) << answer.value;

  // The rows came from the practice database through the connector.
  const std::string rows = stored_result(session, "toolu_q");
  for (const char* value : {"Krankengymnastik", "Neupatient", "Raum 1"})
    EXPECT_NE(rows.find(value), std::string::npos) << value << " in " << rows;

  // Stored: the person, the call, its rows, then the answer; the model read the rows before answering.
  const auto stored = stored_rows(session);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0]["content"][0]["text"], "Welche Terminarten gibt es?");
  EXPECT_EQ(stored[1]["content"][1]["type"], "tool_use");
  EXPECT_EQ(stored[2]["content"][0]["type"], "tool_result");
  EXPECT_EQ(stored[3]["role"], "assistant");
  EXPECT_EQ(stored[3]["content"][0]["text"], "Es gibt drei Terminarten: KG, NP und MR.");
  const auto requests = cloud().web.chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("Krankengymnastik"), std::string::npos);
  EXPECT_TRUE(audits().empty());
  EXPECT_EQ(table(), before_);
}

// The write tool called by the model as each case gives its input: the card opens after a rehearsal
// that changed nothing, and names the planned statements and the practice.
struct WriteCase {
  const char* name;
  bool model_claims_approval;
};

class ModelWrite : public MainRoadEndToEnd, public ::testing::WithParamInterface<WriteCase> {
 protected:
  Json model_input() const {
    Json input{{"terminarten", items()}};
    if (GetParam().model_claims_approval) {
      input["commit"] = true;
      input["expect"] =
          Json{{"kundennummer", postgres_env().kundennummer}, {"host", postgres_env().host}, {"database", database_}};
    }
    return input;
  }

  // Runs the turn up to its open card and checks what the card shows.
  OrderedJson open_card(const std::string& session) {
    cloud().script.set(session,
                       {{tool_answer({{"toolu_w", "vireon_import_terminarten", model_input()}}, "Ich lege sie an.")},
                        {text_answer("Erledigt.")}});
    turn_ = send(session, "Lege die Terminarten ab und vs an.");
    OrderedJson card = await_card();
    // The rehearsal wrote nothing, whatever the model's input claimed.
    EXPECT_EQ(table(), before_);
    EXPECT_EQ(card["session_id"], session);
    EXPECT_EQ(card["tool_name"], "vireon_import_terminarten");
    EXPECT_EQ(card["proposal"]["target"], practice_target(database_)) << card.dump();
    EXPECT_EQ(card["proposal"]["created"], 2);
    std::vector<std::string> inserted;
    for (const auto& statement : card["proposal"]["statements"]) {
      const std::string sql = statement.value("sql", std::string());
      if (sql.find("INSERT INTO terminart") != std::string::npos) inserted.push_back(statement["params"].dump());
    }
    EXPECT_EQ(inserted.size(), 2u) << card.dump();
    EXPECT_TRUE(audits().empty());
    return card;
  }

  // The rows the card's INSERT statements plan, as the table query reads them: ident, Kürzel and name
  // (the first three parameters; texts are shown quoted).
  static std::string shown_rows(const OrderedJson& card) {
    const auto unquoted = [](std::string text) {
      return text.size() >= 2 && text.front() == '"' && text.back() == '"' ? text.substr(1, text.size() - 2) : text;
    };
    std::string out;
    for (const auto& statement : card["proposal"]["statements"]) {
      if (statement.value("sql", std::string()).find("INSERT INTO terminart") == std::string::npos) continue;
      const auto& params = statement["params"];
      out += params.at(0).get<std::string>() + "|" + unquoted(params.at(1).get<std::string>()) + "|" +
             unquoted(params.at(2).get<std::string>()) + "\n";
    }
    return out;
  }

  std::future<Answer> turn_;
};

TEST_P(ModelWrite, ApprovedTheAuditRowComesFirstThenExactlyTheShownRowsAreCommitted) {
  const std::string session = add_session();
  const OrderedJson card = open_card(session);

  const Answer approved = respond(card, true);
  ASSERT_TRUE(approved.ok) << approved.value;
  const Answer answer = finish(turn_);
  ASSERT_TRUE(answer.ok) << answer.value;

  // The audit row reached the backend before anything was committed.
  auto calls = audits();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].table_then, before_);
  EXPECT_EQ(calls[0].arguments["p_outcome"], "approved");
  EXPECT_EQ(calls[0].arguments["p_organization_id"], kOrganization);
  EXPECT_EQ(calls[0].arguments["p_tool_name"], "vireon_import_terminarten");
  EXPECT_EQ(calls[0].arguments["p_rows_created"], 2);
  EXPECT_EQ(to_json_text(calls[0].arguments["p_statements"]), to_json_text(Json(card["proposal"]["statements"])));

  // Committed: the two rows shown, nothing else (seen from a session of the test's own).
  const std::string after = table();
  ASSERT_EQ(after.rfind(before_, 0), 0u) << after;
  EXPECT_EQ(after.substr(before_.size()), "4|AB|Akutsprechstunde\n5|VS|Vorsorge\n");
  EXPECT_EQ(after.substr(before_.size()), shown_rows(card)) << card.dump();

  // The model was told what was written; the answer is stored after the result.
  const std::string result = stored_result(session, "toolu_w");
  EXPECT_NE(result.find("\"ok\":true"), std::string::npos) << result;
  const auto stored = stored_rows(session);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[3]["content"][0]["text"], "Erledigt.");
}

TEST_P(ModelWrite, DeniedNothingIsWrittenAndTheModelIsToldSo) {
  const std::string session = add_session();
  const OrderedJson card = open_card(session);

  const Answer denied = respond(card, false);
  ASSERT_TRUE(denied.ok) << denied.value;
  const Answer answer = finish(turn_);
  ASSERT_TRUE(answer.ok) << answer.value;

  EXPECT_EQ(table(), before_);
  const std::string result = stored_result(session, "toolu_w");
  EXPECT_NE(result.find("nothing was written to the practice database"), std::string::npos) << result;
  EXPECT_NE(result.find("\"written\":false"), std::string::npos) << result;
  const auto requests = cloud().web.chat_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().body.find("nothing was written to the practice database"), std::string::npos);
  // A denial without an organisation is not recorded.
  EXPECT_TRUE(audits().empty());
}

TEST_P(ModelWrite, SwitchingThePracticeWhileTheCardIsOpenRefusesTheWrite) {
  const std::string session = add_session();
  const OrderedJson card = open_card(session);

  // The person tests and activates another practice database meanwhile.
  activate(postgres_env().database);
  const std::string shared_before =
      connector::test::AdminConnection(postgres_env().database).run("SELECT count(*) FROM terminart");

  const Answer approved = respond(card, true);
  ASSERT_TRUE(approved.ok) << approved.value;
  const Answer answer = finish(turn_);
  ASSERT_TRUE(answer.ok) << answer.value;

  EXPECT_EQ(table(), before_);
  EXPECT_EQ(connector::test::AdminConnection(postgres_env().database).run("SELECT count(*) FROM terminart"),
            shared_before);
  const std::string result = stored_result(session, "toolu_w");
  EXPECT_NE(result.find("The active practice changed while the approval was open"), std::string::npos) << result;
  EXPECT_NE(result.find("\"written\":false"), std::string::npos) << result;
  EXPECT_TRUE(audits().empty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, ModelWrite,
                         ::testing::Values(WriteCase{"PlainInput", false}, WriteCase{"ModelClaimsApproval", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvella::e2e
