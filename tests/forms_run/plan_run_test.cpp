// The forms plan run with the connector over pipes and a recording event sink, on a practice database
// of the test's own in the throwaway PostgreSQL: the real connector rehearses a held two-page form, and
// the existing-form check asks when a visible form already has the Kürzel. The fake connector gives the
// answers the real one never does (lines ended by CR LF, a blank line, a write envelope, no JSON).
//
// The practice tables are read from sessions of the test's own, never through the program.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/forms_commands.hpp"
#include "config/credentials.hpp"
#include "config/environment.hpp"
#include "connections/active_connection.hpp"
#include "connections/connection_store.hpp"
#include "connector/import_test_database.hpp"
#include "forms/existing_form.hpp"
#include "forms/forms_run.hpp"
#include "forms/import_slot.hpp"
#include "forms/plan_run.hpp"
#include "supervisor/supervisor_test_support.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"
#include "support/postgres.hpp"
#include "support/wait.hpp"
#include "util/random.hpp"
#include "util/worker_pool.hpp"
#include "vireon/sidecar_start.hpp"

namespace corvella::forms {
namespace {

using namespace std::chrono_literals;
using corvella::test::postgres_env;

constexpr std::string_view kLineEvent = "local-action-line";
// The background of every page: it must never reach a log line.
constexpr std::string_view kBackground = "JVBERi0xLjQKJcfsj6IKYmFja2dyb3VuZC1vZi10aGUtcGFnZQ==";
// The practice's visible form in the fixture.
constexpr std::string_view kTakenKuerzel = "FORMULAR_1";
// The query of the existing-form check, as pg_stat_activity shows it.
const std::string kCheckQuery = "SELECT ident FROM formulartyp WHERE visible AND kuerzel = $1 LIMIT 1";

// A form as the parse service returns it: two pages, each with a text field.
Json two_page_form(std::string_view kuerzel) {
  Json pages = Json::array();
  for (int number : {1, 2}) {
    pages.push_back(Json{{"page_number", number},
                         {"background_image", kBackground},
                         {"fields", Json::array({Json{{"feldname", "Name" + std::to_string(number)},
                                                      {"modus", 2},
                                                      {"xpos_mm", 10},
                                                      {"ypos_mm", 20},
                                                      {"width_mm", 80},
                                                      {"height_mm", 8}}})},
                         {"exclusive_groups", Json::array()}});
  }
  return Json{{"kuerzel", kuerzel}, {"title", "Einwilligung"}, {"title_page", 1}, {"pages", pages}};
}

// A one-page form as the parse service returns it whose two check boxes are chained: the chain in the
// parse service's shape, {"member_field_indexes": [0, 1]}.
Json chained_form(std::string_view kuerzel) {
  Json fields = Json::array();
  for (const char* name : {"Ja", "Nein"}) {
    fields.push_back(Json{{"feldname", name},
                          {"modus", 4},
                          {"xpos_mm", name[0] == 'J' ? 20 : 40},
                          {"ypos_mm", 30},
                          {"width_mm", 4},
                          {"height_mm", 4}});
  }
  const Json page{{"page_number", 1},
                  {"background_image", kBackground},
                  {"fields", fields},
                  {"exclusive_groups", Json::array({Json{{"member_field_indexes", Json::array({0, 1})}}})}};
  return Json{{"kuerzel", kuerzel}, {"title", "Einwilligung"}, {"title_page", 1}, {"pages", Json::array({page})}};
}

// The lines of a run-event text that are not blank, without their endings.
std::vector<std::string> non_blank_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(line);
  }
  return out;
}

class PlanRun : public vireon::test::SupervisorTest {
 protected:
  void SetUp() override {
    SupervisorTest::SetUp();
    database_ = connector::test::create_practice_database();
    admin_ = std::make_unique<connector::test::AdminConnection>(database_);
  }
  void TearDown() override {
    sidecar_.reset();
    admin_.reset();
    connector::test::drop_practice_database(database_);
    ::unsetenv("FAKE_CONNECTOR_ANSWERS");
    SupervisorTest::TearDown();
  }

  // The real connector, on the practice database through the connection the person tested (TLS
  // required) and activated.
  void start_real_connector() {
    use_real_connector(database_);
    activate_tested_connection();
    ASSERT_TRUE(vireon::start_vireon_sidecar(*sidecar_, &vireon::test::nobody_signed_in));
  }

  // The fake connector, answering the plan tool with `answer`.
  void start_fake_connector(const std::string& answer) {
    ::setenv("FAKE_CONNECTOR_ANSWERS", to_json_text(Json{{std::string(kFormsPlanTool), answer}}).c_str(), 1);
    ASSERT_TRUE(vireon::start_vireon_sidecar(*sidecar_, &vireon::test::nobody_signed_in));
  }

  // A saved connection to the practice database, tested with "require", made the active one.
  void activate_tested_connection() {
    connections::SavedConnection saved;
    saved.id = uuid_v4();
    saved.host = postgres_env().host;
    saved.port = static_cast<std::uint16_t>(postgres_env().tls_port);
    saved.database = database_;
    saved.username = postgres_env().read_write.user;
    saved.ssl_mode = connections::SslMode::Require;
    saved.kundennummer = postgres_env().kundennummer;
    connections::ActiveConnection active;
    active.connection_id = saved.id;
    active.host = saved.host;
    active.port = saved.port;
    active.database = saved.database;
    active.username = saved.username;
    active.kundennummer = postgres_env().kundennummer;
    active.activated_at = "2026-01-05T10:00:00.000Z";
    active.ssl_mode = connections::SslMode::Require;
    ASSERT_TRUE(set_credential(*connections::key_for(saved.id), postgres_env().read_write.password));
    ASSERT_TRUE(connections::persist_with_active({saved}, active));
  }

  PlanRunSources sources() {
    PlanRunSources out;
    out.plans = &plans_;
    out.connector = sidecar_.get();
    out.connection = [this] { return connection_(); };
    return out;
  }

  // The command as the window calls it, its events recorded.
  commands::CommandAnswer run_command(const std::string& plan_id) {
    const commands::CommandContext context{"run_vireon_forms_plan", "main", nullptr, &events_};
    const Json args{{"planId", plan_id}};
    return commands::run_vireon_forms_plan_command(sources(), context,
                                                   commands::ArgReader("run_vireon_forms_plan", args));
  }

  // The line events' lines, in order.
  std::vector<std::string> sent_lines() const {
    std::vector<std::string> out;
    for (const auto& payload : events_.payloads(kLineEvent)) {
      EXPECT_EQ(payload["recipe_id"], kFormsImportRecipe);
      EXPECT_EQ(payload["overwrite"], false);
      out.push_back(payload["line"].get<std::string>());
    }
    return out;
  }

  // The event names, in order.
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_.events()) out.push_back(name);
    return out;
  }

  // What the connector itself answers for the plan: its event lines.
  std::vector<std::string> connector_lines(const std::string& plan_id) {
    auto answer = sidecar_->call(kFormsPlanTool, merge_plan_id(*plans_.get(plan_id), plan_id));
    EXPECT_TRUE(answer) << answer.error().message();
    return non_blank_lines(lines_from_result(answer ? answer->content : "").value_or(""));
  }

  // How many rows the connector plans for the held plan.
  std::uint64_t planned_rows(const std::string& plan_id) {
    auto answer = sidecar_->call(kFormsPlanTool, merge_plan_id(*plans_.get(plan_id), plan_id));
    EXPECT_TRUE(answer) << answer.error().message();
    const auto report = parse_json(answer ? answer->content : "{}");
    EXPECT_TRUE(report && report->contains("rows")) << (answer ? answer->content : "");
    return report && report->contains("rows") ? (*report)["rows"].get<std::uint64_t>() : 0;
  }

  // Every form table, row by row.
  std::string form_tables() {
    std::string out;
    for (const char* table : {"epauploadvorlage", "formulartyp", "customformularbgimage", "customformularpage",
                              "customformularelement", "formulartyp_customformularpages"}) {
      out += admin_->run(std::string("SELECT t::text FROM ") + table + " t ORDER BY 1");
    }
    return out;
  }

  // Sessions whose last query is the existing-form check's.
  std::string check_sessions() {
    return admin_->run("SELECT count(*) FROM pg_stat_activity WHERE query = '" + kCheckQuery + "'");
  }

  std::string database_;
  std::unique_ptr<connector::test::AdminConnection> admin_;
  PlanCache plans_;
  test::EventRecorder events_;
  ConnectionInputs connection_ = [] { return connections::active_env_inputs(&vireon::test::nobody_signed_in); };
};

OrderedJson finished(bool ok, std::optional<std::string> error) {
  return RunFinished{std::string(kFormsImportRecipe), ok, std::move(error)}.to_json();
}

TEST_F(PlanRun, AParsedTwoPageFormRunsAsTheConnectorsLinesBetweenStartedAndFinished) {
  start_real_connector();
  // A stored plan_id of another plan is replaced by the id the plan is held under.
  Json plan = two_page_form("EINW_1");
  plan["plan_id"] = "fp_0ld";
  const std::string id = plans_.store(plan);
  const std::string tables = form_tables();
  const auto slot = program_import_slot().acquire(); // a live import in flight does not hold the run back
  ASSERT_TRUE(slot);
  test::LogCapture log;

  const auto answer = run_command(id);
  ASSERT_TRUE(answer) << answer.error().value;

  const std::vector<std::string> expected = connector_lines(id);
  ASSERT_GE(expected.size(), 4u);
  EXPECT_EQ(*answer, OrderedJson({{"events", expected.size()}}));
  EXPECT_EQ(sent_lines(), expected);
  const auto names = event_names();
  ASSERT_EQ(names.size(), expected.size() + 2);
  EXPECT_EQ(names.front(), kRunStartedEvent);
  EXPECT_EQ(to_json_text(events_.events().front().second), R"({"recipe_id":"vireon_forms_import"})");
  EXPECT_EQ(names.back(), kRunFinishedEvent);
  EXPECT_EQ(to_json_text(events_.events().back().second),
            R"({"recipe_id":"vireon_forms_import","ok":true,"error":null})");

  // The connector planned this plan, both pages, and no question was added.
  const Json first = *parse_json(expected.front());
  EXPECT_EQ(first["event"], "batch_start");
  EXPECT_EQ(first["plan_id"], id);
  for (const auto& line : expected) EXPECT_EQ(line.find("\"question\""), std::string::npos) << line;

  // Nothing written, nothing logged of the form's pages or the password, the plan still held, and the
  // check's session closed.
  EXPECT_EQ(form_tables(), tables);
  EXPECT_NE(log.text().find(fmt::format("[FORMS] plan reported {} event line(s)", expected.size())), std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find(kBackground), std::string::npos);
  EXPECT_EQ(log.text().find(postgres_env().read_write.password), std::string::npos);
  EXPECT_EQ(plans_.get(id), plan);
  EXPECT_TRUE(test::eventually([&] { return check_sessions() == "0\n"; })) << check_sessions();

  // Run again: the same run once more.
  ASSERT_TRUE(run_command(id));
  EXPECT_EQ(events_.events().size(), 2 * names.size());
}

// A chain of check boxes held in the parse service's shape reaches the connector as its plain member
// list: the connector plans the form with the chain, and the held plan keeps its own shape.
TEST_F(PlanRun, AChainedCheckBoxPairIsPlannedByTheConnector) {
  start_real_connector();
  const Json plan = chained_form("EINW_2");
  const std::string id = plans_.store(plan);
  const std::string tables = form_tables();

  const auto answer = run_command(id);
  ASSERT_TRUE(answer) << answer.error().value;
  const std::vector<std::string> lines = connector_lines(id);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(*answer, OrderedJson({{"events", lines.size()}}));
  EXPECT_EQ(sent_lines(), lines);
  EXPECT_EQ(to_json_text(events_.events().back().second),
            R"({"recipe_id":"vireon_forms_import","ok":true,"error":null})");
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("exclusive_groups"), std::string::npos) << line;
    EXPECT_EQ(line.find("\"error\""), std::string::npos) << line;
  }
  // The plan links each box to the other: two rows more than the same form without its chain.
  Json unchained = plan;
  unchained["pages"][0]["exclusive_groups"] = Json::array();
  EXPECT_EQ(planned_rows(id), planned_rows(plans_.store(unchained)) + 2);
  EXPECT_EQ(form_tables(), tables);
  EXPECT_EQ(plans_.get(id), plan);

  // The connector reads the chain's members: one naming a field the page lacks is refused for that.
  Json beyond = plan;
  beyond["pages"][0]["exclusive_groups"][0]["member_field_indexes"] = Json::array({0, 5});
  const std::string beyond_id = plans_.store(beyond);
  const auto refused = sidecar_->call(kFormsPlanTool, merge_plan_id(beyond, beyond_id));
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_NE(refused->content.find("exclusive group names field 5 but the page has 2 field(s)"), std::string::npos)
      << refused->content;
}

// A batch of 50 PDFs is read whole before the first plan runs (the import's order): every plan is
// still held when its turn comes, and each runs on the real connector.
TEST_F(PlanRun, ABatchOfFiftyParsedFormsRunsEveryPlanInTurn) {
  start_real_connector();
  std::vector<std::string> ids;
  for (int n = 1; n <= 50; ++n) ids.push_back(plans_.store(two_page_form(fmt::format("BATCH_{}", n))));
  EXPECT_EQ(plans_.held(), 50u);
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t n = 0; n < ids.size(); ++n) {
    const auto answer = run_command(ids[n]);
    ASSERT_TRUE(answer) << "plan " << n + 1 << " of 50: " << answer.error().value;
  }
  const auto took = std::chrono::steady_clock::now() - started;
  const auto finished_events = events_.payloads(std::string(kRunFinishedEvent));
  ASSERT_EQ(finished_events.size(), 50u);
  for (const auto& payload : finished_events) EXPECT_EQ(payload["ok"], true) << payload.dump();
  // Run, they stay held (the person still imports them) until newer plans need their room.
  for (const std::string& id : ids) EXPECT_TRUE(plans_.get(id)) << id;
  const std::string next = plans_.store(two_page_form("BATCH_51"));
  EXPECT_EQ(plans_.held(), 8u);
  EXPECT_TRUE(plans_.get(next));
  fmt::print("50 plans run in turn: {} ms\n", std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

TEST_F(PlanRun, AKuerzelOnAVisibleFormEndsTheRunWithTheQuestionAndAnInvisibleOneDoesNot) {
  start_real_connector();
  const std::string id = plans_.store(two_page_form(kTakenKuerzel));
  const std::vector<std::string> connector = connector_lines(id);
  const std::string question =
      R"({"event":"question","file":"FORMULAR_1","kind":"existing_form","suggested":"FORMULAR_1",)"
      R"("title":"Einwilligung","v":1})";
  struct Case {
    std::string visible;
    bool asks;
  };
  for (const Case& c : {Case{"true", true}, Case{"false", false}}) {
    SCOPED_TRACE("visible " + c.visible);
    admin_->run("UPDATE formulartyp SET visible = " + c.visible + " WHERE kuerzel = 'FORMULAR_1'");
    events_.clear();
    test::LogCapture log;
    const auto answer = run_command(id);
    ASSERT_TRUE(answer) << answer.error().value;
    std::vector<std::string> expected = connector;
    if (c.asks) expected.push_back(question);
    EXPECT_EQ(sent_lines(), expected);
    EXPECT_EQ(*answer, OrderedJson({{"events", expected.size()}}));
    EXPECT_EQ(event_names().back(), kRunFinishedEvent);
    EXPECT_EQ(log.text().find("is already used by a visible form") != std::string::npos, c.asks) << log.text();
  }
}

TEST_F(PlanRun, ABadTransportWordIsLoggedAndTheRunGoesOnWithoutTheQuestion) {
  start_real_connector();
  connection_ = [] {
    auto inputs = connections::active_env_inputs(&vireon::test::nobody_signed_in);
    if (inputs && inputs->has_value()) (*inputs)->ssl_mode = "tls-please";
    return inputs;
  };
  const std::string id = plans_.store(two_page_form(kTakenKuerzel));
  test::LogCapture log;
  const auto answer = run_command(id);
  ASSERT_TRUE(answer) << answer.error().value;
  EXPECT_EQ(sent_lines(), connector_lines(id));
  EXPECT_NE(log.text().find("[FORMS] could not check whether 'FORMULAR_1' is taken (bad_ssl_mode); planning without "
                            "the question"),
            std::string::npos)
      << log.text();
}

TEST_F(PlanRun, APracticeThatStallsTheCheckSkipsTheQuestionWithinSixSeconds) {
  start_real_connector();
  const std::string id = plans_.store(two_page_form(kTakenKuerzel));
  const std::vector<std::string> connector = connector_lines(id);
  // Another session holds the form table: the check's query waits on the lock.
  connector::test::AdminConnection holder(database_);
  holder.run("BEGIN; LOCK TABLE formulartyp IN ACCESS EXCLUSIVE MODE");
  test::LogCapture log;

  const auto started = std::chrono::steady_clock::now();
  auto run = std::async(std::launch::async, [&] { return run_command(id); });
  EXPECT_TRUE(test::eventually(
      [&] {
        return admin_->run("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query = '" +
                           kCheckQuery + "'") == "1\n";
      },
      5s))
      << "the check never waited on the lock";
  const auto answer = run.get();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer) << answer.error().value;
  EXPECT_LT(took, 6s);
  EXPECT_EQ(sent_lines(), connector);
  EXPECT_EQ(event_names().back(), kRunFinishedEvent);
  EXPECT_NE(log.text().find("(kuerzel_check_failed)"), std::string::npos) << log.text();
  EXPECT_TRUE(test::eventually([&] { return check_sessions() == "0\n"; })) << check_sessions();

  // Once the lock is gone, the same plan asks.
  holder.run("ROLLBACK");
  events_.clear();
  ASSERT_TRUE(run_command(id));
  EXPECT_EQ(sent_lines().size(), connector.size() + 1);
}

TEST_F(PlanRun, WithoutAConnectorOrAHeldPlanTheRunFailsBeforeAnyEvent) {
  const std::string held = plans_.store(two_page_form("EINW_1"));
  test::LogCapture log;
  auto answer = run_forms_plan(held, sources(), events_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), AppError::config("vireon sidecar is not connected; cannot execute a database operation"));
  // A run that fails before its first line is logged with its error.
  EXPECT_NE(log.text().find("[FORMS] plan '" + held + "' could not be run: " + answer.error().message()),
            std::string::npos)
      << log.text();

  // Never issued, and issued but older than the cache keeps plans.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  PlanCache aging(PlanClocks{[&] { return now; }});
  const std::string expired = aging.store(two_page_form("EINW_1"));
  now += kPlanLifetime + 1s;
  start_fake_connector(R"({"events":"{\"v\":1}\n"})");
  for (PlanCache* cache : {&plans_, &aging}) {
    for (const std::string& id : {std::string("fp_0"), expired}) {
      SCOPED_TRACE(id);
      PlanRunSources from = sources();
      from.plans = cache;
      answer = run_forms_plan(id, from, events_);
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(),
                AppError::config("that form plan is no longer available (plan_id '" + id + "'); parse the PDF again"));
    }
  }
  EXPECT_TRUE(events_.events().empty());
}

// What the run makes of connector answers: the lines of each, and the error when there are none.
TEST_F(PlanRun, ConnectorAnswersGiveTheirNonBlankLinesUntrimmed) {
  const std::string crlf = "{\"a\":1}\r\n \t\r\n  {\"b\":2}\r\n\r\n{\"c\":3}";
  const std::vector<std::string> three{"{\"a\":1}", "  {\"b\":2}", "{\"c\":3}"};
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"CR LF lines and blank lines", to_json_text(Json{{"events", crlf}, {"rows", 0}}), three},
      {"a write envelope", to_json_text(Json{{"ok", true}, {"result", to_json_text(Json{{"events", crlf}})}}), three},
      {"a carriage return without a line feed stays", to_json_text(Json{{"events", "x\r"}}), {"x\r"}},
      {"not JSON", "planned three rows", {}},
      {"no events", to_json_text(Json{{"ok", true}, {"rows", 3}}), {}},
      {"an envelope whose result is not JSON", to_json_text(Json{{"result", "rows"}}), {}},
  };
  // A plan without a Kürzel: no check and no log line of it.
  Json plan = two_page_form("EINW_1");
  plan.erase("kuerzel");
  const std::string id = plans_.store(plan);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sidecar_->shutdown();
    start_fake_connector(c.answer);
    events_.clear();
    test::LogCapture log;
    auto answer = run_forms_plan(id, sources(), events_);
    EXPECT_EQ(sent_lines(), c.lines);
    EXPECT_EQ(event_names().front(), kRunStartedEvent);
    ASSERT_EQ(event_names().size(), c.lines.size() + 2);
    if (c.lines.empty()) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), AppError::config(std::string(kNothingPlanned)));
      EXPECT_EQ(events_.events().back().second, finished(false, std::string(kNothingPlanned)));
    } else {
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(*answer, c.lines.size());
      EXPECT_EQ(events_.events().back().second, finished(true, std::nullopt));
    }
    EXPECT_EQ(log.text().find("existing-form"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("could not check"), std::string::npos) << log.text();
  }
}

TEST_F(PlanRun, TheQuestionFollowsTheConnectorsLastLineOrStandsAlone) {
  activate_tested_connection();
  const std::string id = plans_.store(two_page_form(kTakenKuerzel));
  const std::string question = existing_form_question(kTakenKuerzel, "Einwilligung");
  ASSERT_TRUE(question.ends_with('\n'));
  const std::string asked = question.substr(0, question.size() - 1);
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> lines;
  };
  for (const Case& c :
       {Case{
            "after a last line without a line feed", to_json_text(Json{{"events", "{\"a\":1}"}}), {"{\"a\":1}", asked}},
        Case{"alone when the connector reported nothing", "not json", {asked}}}) {
    SCOPED_TRACE(c.name);
    sidecar_->shutdown();
    start_fake_connector(c.answer);
    events_.clear();
    auto answer = run_forms_plan(id, sources(), events_);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, c.lines.size());
    EXPECT_EQ(sent_lines(), c.lines);
    EXPECT_EQ(events_.events().back().second, finished(true, std::nullopt));
  }
}

TEST_F(PlanRun, WithoutAnActiveConnectionTheRunIsLoggedAndHasNoQuestion) {
  start_fake_connector(to_json_text(Json{{"events", "{\"a\":1}\n"}}));
  const std::string id = plans_.store(two_page_form(kTakenKuerzel));
  test::LogCapture log;
  auto answer = run_forms_plan(id, sources(), events_);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(sent_lines(), std::vector<std::string>{"{\"a\":1}"});
  EXPECT_NE(log.text().find("[FORMS] no active connection; planning without the existing-form check"),
            std::string::npos)
      << log.text();
}

// The check on its own: the transport mode it is given is the one it uses, never a weaker one, and the
// Kürzel travels as a parameter, exactly as held.
TEST_F(PlanRun, TheCheckUsesTheGivenTransportModeAndTheKuerzelExactly) {
  admin_->run(
      "INSERT INTO formulartyp (ident, kuerzel, name, visible) VALUES (2001, '\u00c4RZTE''S \u2013 1', 'Quote', true)");
  const std::string quoted = "\u00c4RZTE'S \u2013 1";
  connections::SidecarEnvInputs inputs;
  inputs.host = postgres_env().host;
  inputs.database = database_;
  inputs.username = postgres_env().read_write.user;
  inputs.password = postgres_env().read_write.password;
  struct Case {
    const char* name;
    int port;
    std::string mode;
    std::string kuerzel;
    Result<bool, connections::FailureCode> expected;
  };
  // The servers without TLS hold the fixture's practice database only.
  const std::vector<Case> cases{
      {"taken, over TLS", postgres_env().tls_port, "require", std::string(kTakenKuerzel), true},
      {"quote and umlaut", postgres_env().tls_port, " Prefer ", quoted, true},
      {"another case is another Kürzel", postgres_env().tls_port, "require", "formular_1", false},
      {"plain where plain was tested", postgres_env().plain_port, "disable", std::string(kTakenKuerzel), true},
      {"prefer on a server that declines TLS", postgres_env().plain_port, "prefer", std::string(kTakenKuerzel), true},
      {"require never falls back to plain", postgres_env().plain_port, "require", std::string(kTakenKuerzel),
       fail(connections::FailureCode{"tls_required"})},
      {"a certificate for another host", postgres_env().wrongname_port, "prefer", std::string(kTakenKuerzel),
       fail(connections::FailureCode{"other"})},
      {"nothing listens", postgres_env().refused_port, "disable", std::string(kTakenKuerzel),
       fail(connections::FailureCode{"refused"})},
      {"a bad transport word", postgres_env().tls_port, "tls", std::string(kTakenKuerzel),
       fail(connections::FailureCode{"bad_ssl_mode"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inputs.port = static_cast<std::uint16_t>(c.port);
    inputs.database = c.port == postgres_env().tls_port ? database_ : postgres_env().database;
    inputs.ssl_mode = c.mode;
    const auto used = kuerzel_already_used(inputs, c.kuerzel);
    ASSERT_EQ(used.has_value(), c.expected.has_value()) << (used ? "" : used.error().code);
    if (used) {
      EXPECT_EQ(*used, *c.expected);
    } else {
      EXPECT_EQ(used.error(), c.expected.error());
    }
  }
  inputs.port = static_cast<std::uint16_t>(postgres_env().tls_port);
  inputs.database = database_;
  inputs.ssl_mode = "require";
  inputs.password = "wrong";
  EXPECT_EQ(kuerzel_already_used(inputs, "X").error().code, "auth_failed");
  inputs.host = " ";
  EXPECT_EQ(kuerzel_already_used(inputs, "X").error().code, "incomplete");
  EXPECT_TRUE(test::eventually([&] { return check_sessions() == "0\n"; })) << check_sessions();
}

TEST(MergePlanId, SetsThePlanIdOnObjectsAndMakesOneOfAnythingElse) {
  const std::vector<std::pair<Json, Json>> cases{
      {Json{{"kuerzel", "K"}, {"plan_id", "fp_old"}}, Json{{"kuerzel", "K"}, {"plan_id", "fp_1"}}},
      {Json{{"kuerzel", "K"}}, Json{{"kuerzel", "K"}, {"plan_id", "fp_1"}}},
      {Json::array({1, 2}), Json{{"plan_id", "fp_1"}}},
      {Json(nullptr), Json{{"plan_id", "fp_1"}}},
      {Json("text"), Json{{"plan_id", "fp_1"}}},
  };
  for (const auto& [plan, merged] : cases) EXPECT_EQ(merge_plan_id(plan, "fp_1"), merged) << plan;
}

// Each chain is handed over as its member list, whether held as an object, positionally or already as
// a list; what is no chain at all is left for the connector to refuse.
TEST(MergePlanId, HandsEveryChainOverAsItsMemberList) {
  const auto with_groups = [](Json groups) {
    return Json{{"kuerzel", "K"}, {"pages", Json::array({Json{{"page_number", 1}, {"exclusive_groups", groups}}})}};
  };
  const Json list = Json::array({0, 2});
  const std::vector<std::pair<Json, Json>> cases{
      {Json::array({Json{{"member_field_indexes", list}}}), Json::array({list})},
      {Json::array({Json{{"member_field_indexes", list}, {"note", "x"}}}), Json::array({list})},
      {Json::array({Json::array({list})}), Json::array({list})},
      {Json::array({list}), Json::array({list})},
      {Json::array({Json{{"members", list}}}), Json::array({Json{{"members", list}}})},
      {Json::array(), Json::array()},
  };
  for (const auto& [held, sent] : cases) {
    Json expected = with_groups(sent);
    expected["plan_id"] = "fp_1";
    EXPECT_EQ(merge_plan_id(with_groups(held), "fp_1"), expected) << held;
  }
  // A page given positionally holds its chains as its fourth element.
  const Json positional{
      {"pages",
       Json::array({Json::array({1, "", Json::array(), Json::array({Json{{"member_field_indexes", list}}})})})}};
  EXPECT_EQ(merge_plan_id(positional, "fp_1")["pages"][0][3], Json::array({list}));
}

// The program's command table runs a plan of the program's cache on the program's connector.
class ProgramPlanRun : public PlanRun {
 protected:
  void SetUp() override {
    // The program reads who is signed in from its run environment: nobody, at a backend that is not there.
    Environment env;
    env.name = EnvironmentName::Test;
    env.supabase = ParsedUrl{"http://127.0.0.1:9/", "http", "127.0.0.1"};
    env.web = ParsedUrl{"http://127.0.0.1:9/", "http", "127.0.0.1"};
    env.anon_key = "forms-run-test";
    env.project = "formsruntestproject";
    store_environment(env);
    PlanRun::SetUp();
  }
  void TearDown() override {
    vireon::vireon_sidecar().shutdown();
    PlanRun::TearDown();
  }

  Json dispatch(const std::string& plan_id, bool& ok) {
    WorkerPool pool(1);
    commands::Dispatcher dispatcher(std::make_shared<commands::CommandTable>(commands::application_command_table()),
                                    pool, nullptr, recorder_);
    auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    platform::Invocation call{"run_vireon_forms_plan", Json{{"planId", plan_id}}, "main",
                              platform::Responder([answered](bool success, std::string text) {
                                answered->set_value({success, std::move(text)});
                              })};
    EXPECT_TRUE(dispatcher.dispatch(call));
    auto answer = answered->get_future();
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
    const auto [success, text] = answer.get();
    ok = success;
    return parse_json(text).value();
  }

  std::shared_ptr<test::EventRecorder> recorder_ = std::make_shared<test::EventRecorder>();
};

TEST_F(ProgramPlanRun, TheCommandTableRunsAHeldPlanOnTheProgramsConnector) {
  use_real_connector(database_);
  activate_tested_connection();
  ASSERT_TRUE(vireon::start_vireon_sidecar(vireon::vireon_sidecar(), &vireon::test::nobody_signed_in));
  const std::string id = program_plan_cache().store(two_page_form(kTakenKuerzel));

  bool ok = false;
  const Json answer = dispatch(id, ok);
  ASSERT_TRUE(ok) << answer;
  const auto lines = recorder_->payloads(kLineEvent);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(answer, Json({{"events", lines.size()}}));
  EXPECT_EQ(*parse_json(lines.back()["line"].get<std::string>()), Json({{"event", "question"},
                                                                        {"file", kTakenKuerzel},
                                                                        {"kind", "existing_form"},
                                                                        {"suggested", kTakenKuerzel},
                                                                        {"title", "Einwilligung"},
                                                                        {"v", 1}}));

  const Json refused = dispatch("fp_0", ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(parse_json(refused.get<std::string>()).value()["code"], "CONFIG_ERROR");
  EXPECT_EQ(recorder_->payloads(kLineEvent).size(), lines.size());
}

} // namespace
} // namespace corvella::forms
