// The live write on a practice database of the test's own in the throwaway PostgreSQL: the fake practice
// server commits each block into the database's `change` table (or does not, or answers otherwise, as
// the test tells it), and the verdict is judged from what the table really holds afterwards.

#include "forms/live_write.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "approvals/approval_fixture.hpp"
#include "approvals/forms_import.hpp"
#include "connector/import_test_database.hpp"
#include "engine/engine_state.hpp"
#include "fakes/fake_practice_server.hpp"
#include "history/chat_store.hpp"
#include "live_fixture.hpp"
#include "support/postgres.hpp"
#include "util/random.hpp"

namespace corvella::forms {
namespace {

using namespace std::chrono_literals;
using corvella::test::postgres_env;
using testing::FakePracticeServer;

// Gives a test its own practice database, a fake server that commits into it, and the services
// live_write runs on. target_ is the practice on the card, active_ the connected one and inputs_
// the way to the database. They agree after SetUp, and a test makes one differ to provoke a
// refusal.
class LiveWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database has to exist first, because the admin connection and the fake server's
    // connection string both name it.
    database_ = connector::test::create_practice_database();
    admin_ = std::make_unique<connector::test::AdminConnection>(database_);
    practice_ = std::make_unique<FakePracticeServer>(
        corvella::test::libpq_conninfo(postgres_env().tls_port, postgres_env().admin, "verify-full", database_));
    practice_->start();

    inputs_.host = postgres_env().host;
    inputs_.port = static_cast<std::uint16_t>(postgres_env().tls_port);
    inputs_.database = database_;
    inputs_.username = postgres_env().read_write.user;
    inputs_.password = postgres_env().read_write.password;
    inputs_.ssl_mode = "require";
    inputs_.user_kuerzel = std::string(test::kKuerzel);
    inputs_.write_mode = "live";
    // Built from the same values as inputs_, so the card, the active connection and the reachable
    // database start out as one practice.
    target_ = engine::WriteTarget{inputs_.host, inputs_.port, database_, inputs_.username, postgres_env().kundennummer};
    active_ = target_;

    services_.plans = &plans_;
    services_.slot = &slot_;
    services_.server.port = static_cast<std::uint16_t>(practice_->port());
    services_.server.api_key = "abcdef";
    // The https port starts as the refused one, so a failed plain connection finds no https
    // listener unless a test sets another port.
    services_.https_port = static_cast<std::uint16_t>(postgres_env().refused_port);
    services_.https_limit = 2s;
    // Reads active_ when called, so a test can change or reset it after SetUp, and copies of
    // services_ see the change too.
    services_.active_target = [this] { return active_; };
    services_.client_version = std::string(test::kVersion);
    // A fixed clock keeps the time given to prepare the same on every run.
    services_.now_ms = [] { return std::int64_t{1'741'076'102'000}; };
  }
  // The server and the admin connection go before the database, since PostgreSQL by default
  // refuses to drop a database that still has sessions.
  void TearDown() override {
    practice_.reset();
    admin_.reset();
    connector::test::drop_practice_database(database_);
  }

  // A prepared import of a fresh plan, for the practice on the card.
  Held held() {
    const std::string plan_id = plans_.store(test::two_page_form());
    auto prepared = prepare(plans_, Json{{"plan_id", plan_id}, {"answers", test::new_form_answers()}}, test::kVersion,
                            test::kKuerzel, services_.now_ms());
    EXPECT_TRUE(prepared);
    Held out = std::move(prepared).value();
    // prepare is given no practice, so the target that the write is checked against is added here.
    out.target = target_;
    return out;
  }
  // Can be called again with the same held import, which is how the tests find out whether the
  // plan's claim was kept or released.
  Verdict write(const Held& held) { return live_write(services_, held, inputs_); }

  // The ident of every form this client created, in revision order.
  std::string our_forms() {
    // The answer has one ident per line, each ended by a newline, so the tests count forms by
    // counting newlines.
    return admin_->run("SELECT entityid FROM change WHERE entitytype = 'Formulartyp' AND clientid = '" +
                       std::string(test::kClientId) + "' ORDER BY revision");
  }
  std::size_t puts() {
    std::size_t count = 0;
    // Counts the sends alone; the status query reaches the same fake server and must not be
    // mistaken for one.
    for (const auto& request : practice_->http().requests()) count += request.method == "PUT" ? 1 : 0;
    return count;
  }
  // The acquired lease is a temporary that ends with the expression, so asking does not keep the
  // slot taken.
  bool slot_is_free() { return slot_.acquire().has_value(); }

  std::string database_;
  std::unique_ptr<connector::test::AdminConnection> admin_;
  std::unique_ptr<FakePracticeServer> practice_;
  connections::SidecarEnvInputs inputs_;
  engine::WriteTarget target_;
  // Empty means that no practice is connected, which live_write answers with live_no_target.
  std::optional<engine::WriteTarget> active_;
  PlanCache plans_;
  ImportSlot slot_;
  LiveServices services_;
};

// Takes the text up to the first newline, so "5\n7\n" gives 5. std::stoll throws on empty text, so
// call it only where a form is known to have landed.
std::int64_t first_ident(const std::string& rows) {
  return std::stoll(rows.substr(0, rows.find('\n')));
}

TEST_F(LiveWrite, ALandedBlockIsReportedWithItsFormAndTheClaimStays) {
  const Held import = held();
  const Verdict verdict = write(import);
  const std::string forms = our_forms();
  ASSERT_EQ(std::count(forms.begin(), forms.end(), '\n'), 1) << forms;
  EXPECT_EQ(verdict, Verdict{Outcome{outcome::Landed{first_ident(forms)}}});
  // Every row the block left, and only this client's.
  const Counts expected = expected_rows(import.rendered);
  // Rebuilds the query's output line by line, for instance "Create|CustomFormularPage|2" for the
  // two pages. The created rows come first because the query sorts Create before Update, and
  // within each kind the counts must run in the order of the type names.
  std::string wanted;
  for (const auto& [type, count] : expected.created) wanted += "Create|" + type + "|" + std::to_string(count) + "\n";
  for (const auto& [type, count] : expected.updated) wanted += "Update|" + type + "|" + std::to_string(count) + "\n";
  EXPECT_EQ(admin_->run("SELECT dtype, entitytype, count(*) FROM change WHERE clientid = '" +
                        std::string(test::kClientId) + "' GROUP BY 1, 2 ORDER BY 1, 2"),
            wanted);
  // The PUT is the last request the server saw: the verdict is then read from the table, with no
  // further question to the server.
  const auto request = practice_->http().last_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "PUT");
  EXPECT_EQ(request->header("x-api-key"), "abcdef");
  EXPECT_EQ(request->header("clientId"), test::kClientId);
  EXPECT_TRUE(slot_is_free());

  // The same held import is refused because its plan is still claimed, and the count staying at 1
  // shows that the refusal came before anything was sent.
  EXPECT_EQ(write(import), Verdict{LiveCode{"live_plan_already_sent"}});
  EXPECT_EQ(puts(), 1u);
}

TEST_F(LiveWrite, ARefusalThatWroteNothingReleasesTheClaimAndTheResendLands) {
  const Held import = held();
  // The server answers 422 and leaves the table untouched, the one pairing here in which a sent
  // plan may be sent again.
  practice_->behave({.status = 422, .commit = false});
  EXPECT_EQ(write(import), Verdict{Outcome{outcome::RefusedNothingWritten{422}}});
  // Counts the whole table, not just this client's rows, so a row under another clientid would be
  // noticed as well.
  EXPECT_EQ(admin_->run("SELECT count(*) FROM change"), "0\n");

  // Back to the default behaviour, which commits. The same held import can land only if the
  // refusal gave its claim back.
  practice_->behave({});
  const Verdict again = write(import);
  EXPECT_EQ(again, Verdict{Outcome{outcome::Landed{first_ident(our_forms())}}});
  EXPECT_EQ(puts(), 2u);
}

TEST_F(LiveWrite, WhatTheServerSaidIsJudgedByTheRowsThatLanded) {
  // The name labels the trace and also picks the expected verdict in the branches below. A case
  // whose name matches no branch is expected to have landed, so rename a case and its branch
  // together.
  struct Case {
    std::string name;
    FakePracticeServer::Behaviour behaviour;
  };
  const std::vector<Case> cases = {
      {"one page short", {.drop_one_of = "CustomFormularPage"}},
      {"rows without a form", {.status = 500, .without_form = true}},
      {"written despite refusal", {.status = 500}},
      {"two forms", {.copies = 2}},
      {"no answer, landed", {.stall_answer = true}},
  };
  // The stalled case gets no answer at all and waits until this limit runs out, so it is kept
  // short.
  services_.send_limit = 1s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // our_forms reads every form of this client, so rows left by an earlier case would be counted
    // in this one.
    admin_->run("DELETE FROM change");
    practice_->behave(c.behaviour);
    // Each case needs a plan of its own, because the one before stays claimed.
    const Held import = held();
    const Verdict verdict = write(import);
    const std::string forms = our_forms();
    if (c.name == "one page short") {
      // The form has two pages and the server drops one of their rows, so the verdict names the
      // type with 2 expected and 1 found, next to the form that did land.
      const Outcome short_page =
          outcome::Incomplete{{{ChangeKind::Create, "CustomFormularPage", 2, 1}}, first_ident(forms)};
      EXPECT_EQ(verdict, Verdict{short_page});
    } else if (c.name == "rows without a form") {
      // Rows landed but no form among them, so there is no ident to report and the verdict carries
      // the status instead. first_ident must not be called here, as forms is empty.
      EXPECT_EQ(verdict, Verdict{Outcome{outcome::WroteButNotFound{500}}});
      EXPECT_FALSE(live_report(verdict).safe_to_retry);
    } else if (c.name == "written despite refusal") {
      // The rows outweigh the status: a 500 with the block in the table is reported as written,
      // and keeps the status beside the ident.
      const Outcome despite = outcome::WroteDespiteRefusal{first_ident(forms), 500};
      EXPECT_EQ(verdict, Verdict{despite});
    } else if (c.name == "two forms") {
      // Skips past the first newline, and std::stoll stops at the next one: "5\n7\n" leaves "7\n"
      // and gives 7.
      const auto second = std::stoll(forms.substr(forms.find('\n') + 1));
      const Outcome many = outcome::ManyOfOurs{{first_ident(forms), second}};
      EXPECT_EQ(verdict, Verdict{many});
    } else {
      // With no answer to go by, the rows alone decide, and a complete block counts as landed just
      // as an answered one does.
      EXPECT_EQ(verdict, Verdict{Outcome{outcome::Landed{first_ident(forms)}}});
    }
    // Something was written: the plan stays claimed.
    EXPECT_EQ(write(import), Verdict{LiveCode{"live_plan_already_sent"}});
    EXPECT_TRUE(slot_is_free());
  }
}

TEST_F(LiveWrite, AServerThatIsNotIdleGetsNothingSent) {
  // Listens for the one case in which the plain port refuses but the https port accepts.
  testing::FakeHttpServer https_only;
  https_only.start();
  const auto refused = static_cast<std::uint16_t>(postgres_env().refused_port);
  const auto listening = static_cast<std::uint16_t>(https_only.port());
  struct Case {
    std::string name;
    FakePracticeServer::Behaviour behaviour;
    std::optional<std::uint16_t> status_port; // another port than the fake's
    std::uint16_t https_port;
    std::string_view code;
  };
  // An idle server has to state both a revision and updateInProgress; a body with only one of them
  // is unconfirmed, and so is an unexpected status such as 418. In the last two cases the plain
  // port refuses, and the https port decides between https_only and unreachable.
  const std::vector<Case> cases = {
      {"updating", {.status_body = R"({"revision":3,"updateInProgress":true})"}, {}, refused, "live_server_updating"},
      {"unsaid", {.status_body = R"({"revision":3})"}, {}, refused, "live_server_status_unconfirmed"},
      {"no revision", {.status_body = R"({"updateInProgress":false})"}, {}, refused, "live_server_status_unconfirmed"},
      {"server error", {.status_code = 503}, {}, refused, "live_server_error"},
      {"not found", {.status_code = 404}, {}, refused, "live_server_not_found"},
      {"key refused", {.status_code = 403}, {}, refused, "live_server_auth_rejected"},
      {"teapot", {.status_code = 418}, {}, refused, "live_server_status_unconfirmed"},
      {"https only", {}, refused, listening, "live_server_https_only"},
      {"unreachable", {}, refused, refused, "live_server_unreachable"},
  };
  // One import serves all the cases. If a refusal claimed the plan, the next case would get
  // live_plan_already_sent instead of its own code.
  const Held import = held();
  for (const auto& c : cases) {
    practice_->behave(c.behaviour);
    // Set anew for each case, so a port given by one case does not carry over to the next.
    services_.server.port = c.status_port.value_or(static_cast<std::uint16_t>(practice_->port()));
    services_.https_port = c.https_port;
    EXPECT_EQ(write(import), Verdict{LiveCode{c.code}}) << c.name;
  }
  EXPECT_EQ(puts(), 0u);
  EXPECT_TRUE(slot_is_free());
  // Nothing was claimed: the plan can still be sent.
  EXPECT_EQ(plans_.claim_for_send(import.plan_id), Claim::Claimed);
}

TEST_F(LiveWrite, OneImportAtATime) {
  const Held import = held();
  {
    // Plays another import that is still running; the slot is free again when the lease leaves
    // this block.
    auto lease = slot_.acquire();
    ASSERT_TRUE(lease);
    EXPECT_EQ(write(import), Verdict{LiveCode{"live_import_in_flight"}});
  }
  EXPECT_EQ(puts(), 0u);
  // An Outcome instead of a LiveCode means the block was really sent, so the refusal above had
  // left the plan unclaimed.
  EXPECT_TRUE(std::holds_alternative<Outcome>(write(import)));
}

TEST_F(LiveWrite, OnlyThePracticeOnTheCardIsWritten) {
  const Held import = held();
  // Database and host still match here, so the kundennummer alone has to be enough to stop the
  // write.
  active_->kundennummer = "999999";
  EXPECT_EQ(write(import), Verdict{LiveCode{"verify_practice_changed"}});
  active_ = target_;
  active_->database = "vireon";
  EXPECT_EQ(write(import), Verdict{LiveCode{"verify_practice_changed"}});
  // The connection the inputs reach is another database than the card's.
  active_ = target_;
  connections::SidecarEnvInputs elsewhere = inputs_;
  // Card and active connection agree now, and only the inputs lead elsewhere.
  elsewhere.database = "vireon";
  EXPECT_EQ(live_write(services_, import, elsewhere), Verdict{LiveCode{"verify_practice_changed"}});
  // Not even the status was asked: these three mismatches are found before the server is
  // contacted.
  EXPECT_TRUE(practice_->http().requests().empty());

  // The card and the active connection agree, but the practice database is another practice.
  Held other = import;
  // Card and active connection both say 999999, so comparing them finds nothing. The refusal has
  // to come from the number held by the database itself.
  other.target->kundennummer = "999999";
  active_ = other.target;
  EXPECT_EQ(write(other), Verdict{LiveCode{"verify_practice_changed"}});
  // A missing connection has its own code, apart from a connection to the wrong practice.
  active_.reset();
  EXPECT_EQ(write(import), Verdict{LiveCode{"live_no_target"}});
  EXPECT_EQ(puts(), 0u);
  EXPECT_EQ(plans_.claim_for_send(import.plan_id), Claim::Claimed);
}

TEST_F(LiveWrite, ABlockRefusedAtItsPreparationLeavesThePlanFree) {
  Held import = held();
  import.rendered.changes.front().class_ = "Patient";
  // The class is changed after prepare has run, so this holds only while the sending path checks
  // the classes of the block itself.
  EXPECT_EQ(write(import), Verdict{LiveCode{"send_class_not_allowed"}});
  EXPECT_EQ(puts(), 0u);
  EXPECT_TRUE(slot_is_free());
  // This call takes the claim, so it has to come last: a write after it would find the plan
  // already sent.
  EXPECT_EQ(plans_.claim_for_send(import.plan_id), Claim::Claimed);
}

TEST_F(LiveWrite, AStalledChangeTableEndsEachReadAtItsLimit) {
  services_.verify.statement = 1s;
  const Held import = held();
  practice_->lock_change_table();
  auto started = std::chrono::steady_clock::now();
  // Without a baseline, rows written later could not be told from older ones of this client, so
  // the import ends before anything is sent.
  EXPECT_EQ(write(import), Verdict{LiveCode{"verify_no_baseline"}});
  // Leaves slack above the 1 second limit but stays below the default of 10 seconds, so a read
  // that ignored the configured limit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  // The second half needs a readable table for its baseline, so the lock must go before the next
  // write.
  practice_->release_lock();
  EXPECT_EQ(puts(), 0u);
  EXPECT_TRUE(slot_is_free());

  // The block lands, then the table stays locked: the read-back ends at its limit and nothing is
  // concluded from it.
  practice_->behave({.lock_after_commit = true});
  started = std::chrono::steady_clock::now();
  const Verdict verdict = write(import);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  practice_->release_lock();
  // The block did land, but the verdict may not say so: a failed read-back proves neither success
  // nor failure, which is why a retry is not offered.
  EXPECT_EQ(verdict, Verdict{Outcome{outcome::ReadBackFailed{}}});
  EXPECT_FALSE(live_report(verdict).safe_to_retry);
  EXPECT_TRUE(slot_is_free());
  // The claim is kept while the result is unknown, since a resend could create the form twice.
  EXPECT_EQ(write(import), Verdict{LiveCode{"live_plan_already_sent"}});
}

TEST_F(LiveWrite, TheQueriesRunUnderATenSecondLimitByDefault) {
  EXPECT_EQ(VerifyLimits{}.statement, 10s);
  // An empty table is the baseline 0; earlier rows of this client are not counted after it.
  const auto empty = baseline_revision(inputs_, postgres_env().kundennummer);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0);
  admin_->run("INSERT INTO change (dtype, entitytype, entityid, clientid) VALUES ('Create', 'Formulartyp', 5, '" +
              std::string(test::kClientId) + "')");
  // The spaces around the number check that a padded kundennummer still matches the one in the
  // database.
  const auto baseline = baseline_revision(inputs_, " " + postgres_env().kundennummer + " ");
  ASSERT_TRUE(baseline);
  EXPECT_GT(*baseline, 0);
  // The row inserted above sits at the baseline itself, and only later revisions are read, so
  // nothing is recovered.
  const ReadBack after = read_back_ours(inputs_, *baseline, test::kClientId);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, Recovered{});
  // From baseline 0 the same row is found, which shows that the empty result above came from the
  // revision and not from the clientid.
  const ReadBack all = read_back_ours(inputs_, 0, test::kClientId);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (Recovered{{{"Formulartyp", 5}}, {}}));
  connections::SidecarEnvInputs bad = inputs_;
  // This is no sslmode that libpq knows, so no connection comes about and both reads have to
  // report a failure rather than an empty result.
  bad.ssl_mode = "sometimes";
  EXPECT_EQ(baseline_revision(bad, postgres_env().kundennummer).error(), LiveCode{"verify_no_baseline"});
  EXPECT_FALSE(read_back_ours(bad, 0, test::kClientId));
}

// The whole road of a form import the person confirmed, on a connection that declares the live mode:
// the connector's rehearsal, the card with the block's planned changes, the audit row, then the send
// whose rows land in the practice's `change` table.
class ApprovedLiveImport : public LiveWrite {
 protected:
  void SetUp() override {
    LiveWrite::SetUp();
    // The tool, the audit backend and the commit hook below write into the same sequence_, which
    // lets a test compare their order across the three.
    tool_ = std::make_shared<approvals::test::RecordingTool>(sequence_);
    registry_.register_tool(tool_);
    // Fills in what the insert leaves open: an id where it is missing or null, and a fixed
    // created_at.
    audit_.backend().on_insert("chat_messages", [](Json& row) {
      if (!row.contains("id") || row["id"].is_null()) row["id"] = uuid_v4();
      row["created_at"] = "2025-03-01T09:30:00Z";
    });
    // The rehearsal's answer carries a statement of its own, so a test can tell that the card
    // shows the block's changes instead.
    engine::WriteProposal rehearsed;
    rehearsed.statements = {{"INSERT INTO formulartyp (kuerzel) VALUES ($1)", {"EINW1"}}};
    rehearsed.target = target_;
    tool_->answer("in_chat", engine::ToolResult::succeeded(to_json_text(rehearsed.to_json())));

    // Hands out inputs_ as it is at the time of the call, so a test can still alter it after
    // SetUp.
    services_.env_inputs = [this]() -> AppResult<std::optional<connections::SidecarEnvInputs>> { return inputs_; };
    import_.note_approved = [this](std::string_view plan_id) { plans_.note_approved(plan_id); };
    import_.execute_in_chat = [this](std::string_view operation, Json input, std::string session_id) {
      return registry_.execute_in_chat(operation, std::move(input), std::move(session_id));
    };
    import_.write_approval.broker = &state_.write_approvals;
    import_.write_approval.authenticated_client = audit_.client();
    import_.write_approval.execute_approved = [this](std::string_view operation, Json input,
                                                     engine::WriteExpectation approval) {
      return registry_.execute_approved(operation, std::move(input), std::move(approval));
    };
    // Dereferences active_, so a test of this class must not reset it before this is called.
    import_.write_approval.active_expectation = [this] {
      return std::optional<engine::WriteExpectation>(approvals::expectation_of(*active_));
    };
    import_.write_approval.active_target = [this] { return active_; };
    // Goes through the real ChatStore onto the audit backend, so the verdict can be read back
    // there as a chat_messages row.
    import_.add_assistant_message = [this](const std::string& session_id, Json content) -> AppResult<void> {
      const SignedInAccess access{audit_.client(), []() -> AppResult<std::optional<std::string>> {
                                    return std::optional<std::string>("user-1");
                                  }};
      TRY(history::ChatStore(access).add_message_with_id(std::nullopt, session_id, "assistant", std::move(content)));
      return {};
    };
    // Stands in for the person: keeps the card for the test to look at and approves the request
    // while it is being emitted. ASSERT_TRUE works here because the lambda returns void.
    sink_.on_emit = [this](std::string_view event, const OrderedJson& payload) {
      if (event != "vireon-write-approval-request") return;
      card_ = Json::parse(payload.at("proposal").dump());
      ASSERT_TRUE(state_.write_approvals.resolve(payload.at("request_id").get<std::string>(),
                                                 engine::Decision::approved("org-1")));
    };
    practice_->on_commit([this] { sequence_.add("practice:commit"); });
  }

  AppResult<engine::ToolResult> import(const std::string& plan_id) {
    // Copied at each import rather than in SetUp, so ports a test has changed since then take
    // effect. The plan cache and the slot are pointers and stay shared.
    import_.write_approval.live = services_;
    return approvals::import_approved_forms(
        import_, approvals::ApprovedImport{plan_id, test::new_form_answers(), "session-1", {}}, sink_);
  }

  // Declared before audit_, which is constructed from it; members are initialised in the order of
  // their declaration.
  approvals::test::Sequence sequence_;
  approvals::test::AuditBackend audit_{sequence_};
  std::shared_ptr<approvals::test::RecordingTool> tool_;
  engine::ToolRegistry registry_;
  engine::EngineState state_;
  approvals::FormsImportServices import_;
  approvals::test::AnsweringSink sink_;
  // Stays null until an approval request arrives, so a null card means that the person was never
  // asked.
  Json card_;
};

TEST_F(ApprovedLiveImport, TheFormLandsInTheChangeTableAfterItsAuditRow) {
  const std::string plan_id = plans_.store(test::two_page_form());
  auto result = import(plan_id);
  ASSERT_TRUE(result);
  const std::string forms = our_forms();
  // Stops the test before first_ident, which would throw on empty text.
  ASSERT_EQ(std::count(forms.begin(), forms.end(), '\n'), 1) << forms;
  const std::string ident = std::to_string(first_ident(forms));
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->content, "live_landed ident=" + ident);
  EXPECT_EQ(result->data, Json::parse(R"({"outcome":"live_landed","imported":true,"safe_to_retry":false,"ident":)" +
                                      ident + R"(,"kuerzel":"EINW1","title":"Einwilligung"})"));
  // The audit row of the approval comes before the block is committed, the row of its result after; the
  // connector writes nothing.
  EXPECT_EQ(sequence_.steps(),
            (std::vector<std::string>{"tool:in_chat:forms_import", "audit:vireon_record_write:approved",
                                      "practice:commit", "audit:vireon_record_write:succeeded"}));
  // The card showed the block in short instead of the rehearsed statements.
  EXPECT_EQ(card_.at("statements"), Json::array());
  ASSERT_FALSE(card_.at("changes").empty());
  EXPECT_EQ(card_.at("changes")[0], (Json{{"class", "Formulartyp"}, {"count", 1}, {"kind", "Insert"}}));
  EXPECT_EQ(card_.at("target").at("kundennummer"), postgres_env().kundennummer);
  // The card and the approval's audit row count the rows the block creates, never the rehearsal's 0.
  std::uint64_t inserts = 0;
  for (const Json& change : card_.at("changes")) {
    // Updates are left out, because created counts new rows only.
    if (change.at("kind") == "Insert") inserts += change.at("count").get<std::uint64_t>();
  }
  // The form is one row by itself, so a sum above 1 shows that the rows beneath it are counted
  // too.
  EXPECT_GT(inserts, 1u);
  EXPECT_EQ(card_.at("created"), inserts);
  // The approval's row and the result's both count the rows created, the result with its detail.
  const auto bodies = audit_.bodies("vireon_record_write");
  // One row for the approval and one for the result; the checks below index both.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].at("p_outcome"), "approved");
  EXPECT_EQ(bodies[0].at("p_rows_created"), inserts);
  EXPECT_EQ(bodies[1].at("p_outcome"), "succeeded");
  EXPECT_EQ(bodies[1].at("p_rows_created"), inserts);
  EXPECT_EQ(bodies[1].at("p_error_message"), "live_landed ident=" + ident);
  // The verdict is kept in the chat.
  const auto rows = audit_.backend().rows("chat_messages");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].at("content").dump().find("live_landed"), std::string::npos);
}

TEST_F(ApprovedLiveImport, AnImportThatDidNotLandIsAuditedWithItsDetail) {
  practice_->behave({.status = 422, .commit = false});
  auto result = import(plans_.store(test::two_page_form()));
  // A refused write is still an answered import: the result holds a value, and success tells the
  // outcome.
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->success);
  EXPECT_EQ(result->content, "verify_refused_nothing_written status=422");
  const auto bodies = audit_.bodies("vireon_record_write");
  ASSERT_EQ(bodies.size(), 2u);
  // The approval counted the rows the block would create; the failure created none.
  EXPECT_EQ(bodies[0].at("p_rows_created"), card_.at("created"));
  // Rules out that the comparison above passed with 0 on both sides.
  EXPECT_GT(bodies[0].at("p_rows_created").get<std::uint64_t>(), 0u);
  EXPECT_EQ(bodies[1].at("p_outcome"), "failed");
  EXPECT_EQ(bodies[1].at("p_rows_created"), 0);
  EXPECT_EQ(bodies[1].at("p_error_message"), "verify_refused_nothing_written status=422");
  EXPECT_EQ(bodies[1].at("p_statements"), Json::array());
}

TEST_F(ApprovedLiveImport, AnUnreachableServerIsNamedByTheHostAndPortTheSendTried) {
  const auto refused = static_cast<std::uint16_t>(postgres_env().refused_port);
  services_.server.port = refused;
  // Both ports have to refuse. With a listener on the https port the code would be
  // live_server_https_only.
  services_.https_port = refused;
  auto result = import(plans_.store(test::two_page_form()));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->success);
  ASSERT_TRUE(result->data);
  EXPECT_EQ(result->data->at("outcome"), "live_server_unreachable");
  EXPECT_EQ(result->data->at("server_host"), target_.host);
  EXPECT_EQ(result->data->at("server_port"), refused);
  EXPECT_EQ(practice_->commits(), 0u);
}

TEST_F(ApprovedLiveImport, ARefusalBeforeTheCardIsAnsweredWithoutOne) {
  // Takes away the identity after SetUp, and the import sees it because env_inputs reads inputs_
  // at the call.
  inputs_.user_kuerzel.reset();
  auto result = import(plans_.store(test::two_page_form()));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->success);
  EXPECT_EQ(result->content, "live_no_identity");
  EXPECT_EQ(result->data, Json::parse(R"({"outcome":"live_no_identity","imported":false,"safe_to_retry":true})"));
  // The refusal comes before the approval request, so there is no card, and with no approval there
  // is no audit row either.
  EXPECT_TRUE(card_.is_null());
  EXPECT_TRUE(audit_.bodies("vireon_record_write").empty());
  EXPECT_EQ(practice_->commits(), 0u);
}

} // namespace
} // namespace corvella::forms
