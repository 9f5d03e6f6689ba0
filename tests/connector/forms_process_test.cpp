// The form import and form reading tools through the real connector program, each test on a practice
// database of its own: a rehearsal changes nothing, an approved offline write commits the rows and tells
// the clients to reload, and reading returns what was written; live mode writes nothing; refusals carry
// their codes and leave every table as it was.

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "connector_test_support.hpp"
#include "import_test_database.hpp"
#include "support/postgres.hpp"

namespace corvella::connector {
namespace {

using corvella::test::postgres_env;
using Env = std::vector<std::pair<std::string, std::string>>;

const Env kOffline{{"VIREON_WRITE_MODE", "offline"}};
// The padding and capitals in " LIVE " are part of the test: live behaviour is expected from it,
// so the connector has to trim the mode and ignore its letter case. Kürzel and client id are both
// set because an approved live call is refused without either.
const Env kLive{{"VIREON_WRITE_MODE", " LIVE "}, {"VIREON_USER_KUERZEL", "ABC"}, {"VIREON_CLIENT_ID", "client-7"}};

// One page with a text field, two exclusive checkboxes and a date field that carries an approved prefill.
Json form_arguments(const std::string& kuerzel = "EINW_1") {
  // Field positions count from zero: the exclusive group [1, 2] is Ja and Nein, and the approved
  // prefill further down names page 1, field 3, which is Datum. Tests that change or reorder
  // fields have to keep these positions in step.
  Json args = *parse_json(R"({
    "plan_id": "plan-1", "title": "Einwilligung", "title_page": 1,
    "pages": [{"page_number": 1, "background_image": "JVBERi0xLjQKJcfsj6IK",
               "fields": [{"feldname": "Name", "modus": 2, "xpos_mm": 10, "ypos_mm": 20, "width_mm": 80,
                           "height_mm": 8},
                          {"feldname": "Ja", "modus": 4, "xpos_mm": 10, "ypos_mm": 40, "width_mm": 5,
                           "height_mm": 5},
                          {"feldname": "Nein", "modus": 4, "xpos_mm": 30.25, "ypos_mm": 40, "width_mm": 5,
                           "height_mm": 5},
                          {"feldname": "Datum", "modus": 8, "xpos_mm": 10, "ypos_mm": 60, "width_mm": 40,
                           "height_mm": 8, "format": "{{heute}}"}],
               "exclusive_groups": [[1, 2]]}]
  })");
  args["kuerzel"] = kuerzel;
  args["answers"] = Json::array({Json{{"file", "einwilligung.pdf"},
                                      {"action", "new"},
                                      {"kuerzel", kuerzel},
                                      {"approved_prefills", Json::array({{1, 3, "{{heute}}"}})}}});
  return args;
}

// The connector runs as a child process with its own database session, while admin_ is a separate
// one. What admin_ sees of the connector's work is therefore committed, which is what makes
// comparing snapshots meaningful.
class FormsThroughConnector : public ::testing::Test {
 protected:
  void SetUp() override {
    // The children inherit this environment: no write mode or acting user unless a test gives one.
    for (const char* name : {"VIREON_WRITE_MODE", "VIREON_USER_KUERZEL", "VIREON_CLIENT_ID"}) ::unsetenv(name);
    database_ = test::create_practice_database();
    admin_ = std::make_unique<test::AdminConnection>(database_);
  }
  void TearDown() override {
    // PostgreSQL refuses a plain DROP DATABASE while sessions are open on it, so the admin
    // connection closes first. Clients are locals of the test body and are gone before TearDown
    // runs.
    admin_.reset();
    test::drop_practice_database(database_);
  }

  std::unique_ptr<mcp::Client> start(const Env& env = {}) {
    auto client = test::start_connector_on(database_, test::Role::ReadWrite, env);
    // ASSERT macros need a function returning void, so a failed start is only recorded here and
    // null is returned; each caller follows up with its own ASSERT_TRUE before dereferencing.
    EXPECT_TRUE(client);
    return client;
  }

  Json expect() const {
    // These three values also appear in the target that a rehearsal reports. An approved call
    // hands them back, which ties the approval to the practice that was rehearsed.
    return Json{{"kundennummer", postgres_env().kundennummer}, {"host", postgres_env().host}, {"database", database_}};
  }
  Json approved(Json args) const {
    args["commit"] = true;
    args["expect"] = expect();
    return args;
  }

  // Every form table and the server status, row by row.
  std::string snapshot() {
    // Whole rows are cast to text and sorted by that text, so the physical order of rows does not
    // matter while a change in any column does. Including serverstatus means that an unwanted
    // reload signal shows up as well.
    std::string out;
    for (const char* table : {"epauploadvorlage", "formulartyp", "customformularbgimage", "customformularpage",
                              "customformularelement", "formulartyp_customformularpages", "customformularpage_images",
                              "customformularpage_customformularelemente", "serverstatus"}) {
      out += admin_->run(std::string("SELECT t::text FROM ") + table + " t ORDER BY 1");
    }
    return out;
  }

  std::string database_;
  std::unique_ptr<test::AdminConnection> admin_;
};

// The report inside a successful envelope.
Json report_of(const Json& envelope) {
  EXPECT_EQ(envelope.value("ok", false), true) << envelope;
  EXPECT_FALSE(envelope.contains("error"));
  // The report travels as a JSON string inside the JSON envelope and needs a second parse. A
  // missing "result" becomes "", which does not parse and so fails the expectation below instead
  // of throwing.
  auto report = parse_json(envelope.value("result", ""));
  EXPECT_TRUE(report.has_value()) << envelope;
  return report ? *report : Json();
}

std::vector<std::string> statement_texts(const Json& report) {
  // Parameters are left out because each call draws new idents; the SQL texts alone are comparable
  // between a rehearsal and a write.
  std::vector<std::string> out;
  for (const auto& s : report["statements"]) out.push_back(s["sql"]);
  return out;
}

Json refusal(const std::string& error) {
  // Callers compare the entire envelope with this, so an additional key or a partial report in
  // "result" fails the test too.
  return Json{{"ok", false}, {"error", error}, {"result", "{}"}};
}

TEST_F(FormsThroughConnector, ARehearsalReportsEveryPlannedRowAndChangesNothing) {
  auto client = start();
  ASSERT_TRUE(client);
  const std::string before = snapshot();
  const Json report = report_of(test::call_tool(*client, "vireon_forms_import", form_arguments()));
  EXPECT_EQ(report["dry_run"], true);
  EXPECT_EQ(report["created"], 0);
  EXPECT_EQ(report["skipped"], 0);
  EXPECT_EQ(report["errors"], Json::array());
  EXPECT_EQ(report["clients_notified"], false);
  // Compared as a whole object, so any further key in the target, a password for instance, would
  // fail here.
  EXPECT_EQ(report["target"], Json({{"database", database_},
                                    {"host", postgres_env().host},
                                    {"kundennummer", postgres_env().kundennummer},
                                    {"port", postgres_env().tls_port},
                                    {"username", postgres_env().read_write.user}}));
  // 2 + one page (4 + 2 per field) + the title element and its link + a ring of two.
  ASSERT_EQ(report["statements"].size(), 2u + 4 + 2 * 4 + 2 + 2);
  // The size check above is an ASSERT because the following lines index into the list. For the
  // four fields it comes to 2 + 4 + 8 + 2 + 2 = 18 statements.
  EXPECT_EQ(report["statements"][0]["sql"], "INSERT INTO epauploadvorlage (ident) VALUES ($1)");
  const Json& form_row = report["statements"][1];
  EXPECT_TRUE(form_row["sql"].get<std::string>().starts_with("INSERT INTO formulartyp (ident, kuerzel, name, "));
  // Texts without quotes, doubles in plain decimals, booleans as words.
  EXPECT_EQ(form_row["params"][1], "EINW_1");
  EXPECT_EQ(form_row["params"][9], "18");
  EXPECT_EQ(form_row["params"][5], "true");
  // The ring is closed by updates at the end because each checkbox points at the other, and both
  // rows need to exist before either link can be set.
  EXPECT_EQ(report["statements"].back()["sql"],
            "UPDATE customformularelement SET samevalueelement_ident = $1 WHERE ident = $2");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FormsThroughConnector, AnApprovedOfflineWriteCommitsTheRowsAndReadsBackTheSameGeometry) {
  auto client = start(kOffline);
  ASSERT_TRUE(client);
  // The rehearsal runs on the same client just before the write, giving the plan that the
  // committed statements are compared with.
  const Json rehearsal = report_of(test::call_tool(*client, "vireon_forms_import", form_arguments()));

  const Json report = report_of(test::call_tool(*client, "vireon_forms_import", approved(form_arguments())));
  EXPECT_EQ(report["dry_run"], false);
  EXPECT_EQ(report["created"], 1);
  EXPECT_EQ(report["clients_notified"], true);
  const Json notify = report["statements"].back();
  EXPECT_EQ(notify, Json({{"sql", "UPDATE serverstatus SET schemaversion = schemaversion + interval '1 millisecond'"},
                          {"params", Json::array()}}));
  // The approved call plans afresh: the same statements, new idents.
  std::vector<std::string> rehearsed = statement_texts(rehearsal);
  // The reload signal is not part of a rehearsal's plan, so it is appended before the two lists
  // are compared: 18 planned statements, 19 executed.
  rehearsed.push_back(notify["sql"]);
  EXPECT_EQ(statement_texts(report), rehearsed);
  EXPECT_NE(report["statements"][0]["params"], rehearsal["statements"][0]["params"]);

  // The statement adds one millisecond each time it runs, so .001 shows that it took effect once
  // and that the rehearsal before it left the value alone.
  EXPECT_EQ(admin_->run("SELECT schemaversion FROM serverstatus"), "2026-01-05 10:00:00.001\n");
  // Ja and Nein each carry a link, giving two joined rows; a one-way link would give 1.
  EXPECT_EQ(admin_->run("SELECT count(*) FROM customformularelement e JOIN customformularelement n "
                        "ON n.ident = e.samevalueelement_ident"),
            "2\n");
  // The placeholder is stored as written and not replaced by a date at import.
  EXPECT_EQ(admin_->run("SELECT format FROM customformularelement WHERE feldname = 'Datum'"), "{{heute}}\n");

  // Padding and lower case check that reading trims the Kürzel and ignores its letter case,
  // although EINW_1 was stored.
  const Json read = test::call_tool(*client, "vireon_forms_read", Json{{"kuerzel", " einw_1 "}});
  ASSERT_EQ(read["ok"], true) << read;
  EXPECT_FALSE(read.contains("candidates"));
  const Json form = *parse_json(read["form"].get<std::string>());
  // Reading returns the ident as a number while statement parameters are texts, so it is converted
  // before comparing. Parameter 0 of the second statement is the ident of the formulartyp row.
  EXPECT_EQ(std::to_string(form["formulartyp_ident"].get<std::int64_t>()),
            report["statements"][1]["params"][0].get<std::string>());
  EXPECT_EQ(form["kuerzel"], "EINW_1");
  EXPECT_EQ(form["title"], "Einwilligung");
  EXPECT_EQ(form["papersize_width_pt"], 595.0);
  EXPECT_EQ(form["papersize_height_pt"], 840.0);
  // One title element plus four fields. The loop below depends on this count, since it reads
  // element i + 1 for field i to step over the title.
  ASSERT_EQ(form["elements"].size(), 5u);
  EXPECT_EQ(form["elements"][0]["feldname"], "Einwilligung") << "the title element comes first";
  EXPECT_EQ(form["elements"][0]["modus"], 1);
  const Json fields = form_arguments()["pages"][0]["fields"];
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Json& element = form["elements"][i + 1];
    EXPECT_EQ(element["feldname"], fields[i]["feldname"]);
    EXPECT_EQ(element["modus"], fields[i]["modus"]);
    EXPECT_EQ(element["page"], 1);
    // The input names carry an "_mm" suffix that the read names lack. Exact equality of doubles is
    // intended: 30.25 has to come back as 30.25, without rounding or a detour through another
    // unit.
    for (const char* measure : {"xpos", "ypos", "width", "height"}) {
      EXPECT_EQ(element[measure].get<double>(), fields[i][std::string(measure) + "_mm"].get<double>())
          << fields[i]["feldname"] << " " << measure;
    }
  }
}

TEST_F(FormsThroughConnector, LiveModeRendersTheBlockAndWritesNothing) {
  auto client = start(kLive);
  ASSERT_TRUE(client);
  const std::string before = snapshot();
  const Json report = report_of(test::call_tool(*client, "vireon_forms_import", approved(form_arguments())));
  // An approved call in live mode is not a rehearsal, so dry_run is false, yet created stays 0 and
  // no statement is listed. Callers cannot take dry_run == false as proof of a write.
  EXPECT_EQ(report["dry_run"], false);
  EXPECT_EQ(report["created"], 0);
  EXPECT_EQ(report["statements"], Json::array());
  EXPECT_EQ(report["clients_notified"], false);
  EXPECT_EQ(report["target"]["kundennummer"], postgres_env().kundennummer);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FormsThroughConnector, AnApprovedCallNeedsADeclaredWriteModeAndInLiveModeAnActingUser) {
  struct Case {
    const char* name;
    Env env;
    std::string error;
  };
  // Unusable values count as missing: "online" as no mode, the text "null" as no Kürzel and a
  // blank as no client id. The third case lacks a client id as well but expects the Kürzel error,
  // which fixes the order of the two checks.
  const Case cases[] = {
      {"no write mode", {}, "write_mode_not_declared"},
      {"an unknown write mode", {{"VIREON_WRITE_MODE", "online"}}, "write_mode_not_declared"},
      {"live without a Kürzel",
       {{"VIREON_WRITE_MODE", "live"}, {"VIREON_USER_KUERZEL", "null"}},
       "no_changer_declared"},
      {"live without a client id",
       {{"VIREON_WRITE_MODE", "live"}, {"VIREON_USER_KUERZEL", "ABC"}, {"VIREON_CLIENT_ID", " "}},
       "client_id_not_declared"},
  };
  const std::string before = snapshot();
  for (const auto& c : cases) {
    // Settings reach the connector through its environment at start, so each case needs a child of
    // its own.
    auto client = start(c.env);
    ASSERT_TRUE(client) << c.name;
    // A rehearsal needs neither.
    EXPECT_EQ(report_of(test::call_tool(*client, "vireon_forms_import", form_arguments()))["dry_run"], true) << c.name;
    EXPECT_EQ(test::call_tool(*client, "vireon_forms_import", approved(form_arguments())), refusal(c.error)) << c.name;
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FormsThroughConnector, ATakenKuerzelInAnyLetterCaseAndAnInvalidFormAreRefused) {
  auto client = start(kOffline);
  ASSERT_TRUE(client);
  const std::string before = snapshot();
  // The fixture's visible form is FORMULAR_1.
  for (const Json& args : {form_arguments("formular_1"), approved(form_arguments("Formular_1"))}) {
    // The first round is a rehearsal and the second an approved call, so the duplicate check has
    // to run in both. The message repeats the Kürzel as the caller spelled it, not as it is
    // stored.
    EXPECT_EQ(test::call_tool(*client, "vireon_forms_import", args),
              refusal("a visible form with Kürzel '" + args["kuerzel"].get<std::string>() +
                      "' already exists; nothing was written"));
  }
  Json invalid = form_arguments();
  invalid["pages"][0]["fields"][0]["modus"] = 99;
  // The box is 5 mm wide, so at 208 mm it ends at 213 mm, beyond a page width of 595 pt, about 210
  // mm. Together with the unknown modus and the repeated name this makes three faults, and the
  // refusal has to list them all, in field order.
  invalid["pages"][0]["fields"][2]["xpos_mm"] = 208.0;
  invalid["pages"][0]["fields"][3]["feldname"] = "Name";
  EXPECT_EQ(test::call_tool(*client, "vireon_forms_import", approved(invalid)),
            refusal("InvalidSpec([UnknownModus { field: \"Name\", modus: 99 }, OutsidePage { field: \"Nein\", "
                    "what: \"x\" }, DuplicateFeldname { field: \"Name\" }])"));
  EXPECT_EQ(snapshot(), before);

  // A form with that Kürzel that is no longer visible does not stand in the way.
  admin_->run("UPDATE formulartyp SET visible = false WHERE ident = 1001");
  // A rehearsal is enough here because the duplicate check already runs in it, as the refusals
  // above show.
  EXPECT_EQ(report_of(test::call_tool(*client, "vireon_forms_import", form_arguments("FORMULAR_1")))["dry_run"], true);
}

TEST_F(FormsThroughConnector, AFailingThirdStatementLeavesTheDatabaseUnchanged) {
  // NOT VALID skips the rows already in the table, so existing images do not stop the ALTER, but
  // new rows are still checked. The import thus fails after its inserts into epauploadvorlage and
  // formulartyp have run, and those have to be rolled back.
  admin_->run("ALTER TABLE customformularbgimage ADD CONSTRAINT no_new_images CHECK (image IS NULL) NOT VALID");
  auto client = start(kOffline);
  ASSERT_TRUE(client);
  const std::string before = snapshot();
  const Json out = test::call_tool(*client, "vireon_forms_import", approved(form_arguments()));
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["result"], "{}");
  EXPECT_TRUE(
      out["error"].get<std::string>().starts_with("a planned statement failed: db error: ERROR: new row for "
                                                  "relation \"customformularbgimage\" violates check constraint"))
      << out;
  EXPECT_EQ(snapshot(), before);
  // The session is clean again: the next call runs.
  EXPECT_EQ(test::call_tool(*client, "vireon_forms_read", Json{{"kuerzel", "FORMULAR_1"}})["ok"], true);
}

TEST_F(FormsThroughConnector, AnApprovedRepeatForAnotherPracticeIsRefusedBeforeAnythingIsWritten) {
  auto client = start(kOffline);
  ASSERT_TRUE(client);
  // Taken before the lock and repeated after the ROLLBACK, because snapshot() reads the locked
  // tables through admin_ and would itself wait while the other session holds them.
  const std::string before = snapshot();
  // Held by another session: a write, or even the Kürzel check, would wait for these locks.
  test::AdminConnection other(database_);
  // ACCESS EXCLUSIVE conflicts even with a plain SELECT. A connector that touched either table
  // before comparing the expectation would hang until the 60-second limit of call_tool, so a
  // prompt refusal proves the order of the checks.
  other.run("BEGIN; LOCK TABLE epauploadvorlage, formulartyp IN ACCESS EXCLUSIVE MODE");
  Json args = approved(form_arguments());
  args.erase("expect");
  EXPECT_EQ(test::call_tool(*client, "vireon_forms_import", args), refusal("no_expectation"));
  args["expect"] = expect();
  // One trailing space is enough for a refusal, so the customer number is compared exactly,
  // without trimming.
  args["expect"]["kundennummer"] = postgres_env().kundennummer + " ";
  EXPECT_EQ(test::call_tool(*client, "vireon_forms_import", args), refusal("kundennummer_changed"));
  // Restored to the valid values first, so that the database name is the one difference and the
  // error can be put down to it.
  args["expect"] = expect();
  args["expect"]["database"] = "vireon";
  EXPECT_EQ(test::call_tool(*client, "vireon_forms_import", args), refusal("target_changed"));
  other.run("ROLLBACK");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FormsThroughConnector, ReadingFindsFormsRegardlessOfCaseAndNeverChoosesAmongSeveral) {
  auto client = start();
  ASSERT_TRUE(client);
  const Json read = test::call_tool(*client, "vireon_forms_read", Json{{"kuerzel", "formular_1"}});
  ASSERT_EQ(read["ok"], true) << read;
  // Compared as text rather than parsed, which also fixes the order of the keys and the number
  // format, such as 595.0 instead of 595.
  EXPECT_EQ(read["form"],
            R"({"formulartyp_ident":1001,"kuerzel":"FORMULAR_1","title":"Anamnese","papersize_width_pt":595.0,)"
            R"("papersize_height_pt":840.0,"elements":[{"ident":1005,"modus":1,"page":1,"feldname":"Anamnese",)"
            R"("xpos":0.0,"ypos":0.0,"width":0.0,"height":0.0},{"ident":1007,"modus":2,"page":1,"feldname":"Name",)"
            R"("xpos":20.5,"ypos":30.0,"width":80.0,"height":8.0}]})");

  admin_->run(
      "INSERT INTO formulartyp (ident, kuerzel, name, customformular, papersize_width, papersize_height, "
      "visible) VALUES (1009, 'Formular_1', NULL, true, 595, 840, true)");
  // FORMULAR_1 matches the first form letter for letter, yet the new Formular_1 still makes the
  // answer ambiguous: an exact spelling gets no preference. The new form's NULL name appears as an
  // empty title.
  const Json ambiguous = test::call_tool(*client, "vireon_forms_read", Json{{"kuerzel", "FORMULAR_1"}});
  EXPECT_EQ(ambiguous, Json({{"ok", false},
                             {"error", "update_form_ambiguous"},
                             {"candidates", R"([{"formulartyp_ident" : 1001, "kuerzel" : "FORMULAR_1", "title" : )"
                                            R"("Anamnese"}, {"formulartyp_ident" : 1009, "kuerzel" : "Formular_1", )"
                                            R"("title" : ""}])"}}));

  struct Case {
    std::string kuerzel;
    std::string error;
  };
  // A blank and a 65-character Kürzel get the same answer as an unknown one, and comparing the
  // full envelope shows that no candidates key is added.
  const Case refused[] = {
      {"   ", "update_form_not_found"},
      {std::string(65, 'K'), "update_form_not_found"},
      {"KEINES", "update_form_not_found"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(test::call_tool(*client, "vireon_forms_read", Json{{"kuerzel", c.kuerzel}}),
              Json({{"ok", false}, {"error", c.error}}))
        << c.kuerzel;
  }
}

TEST_F(FormsThroughConnector, TheReadOnlyRoleReadsFormsButCannotImportThem) {
  auto client = test::start_connector_on(database_, test::Role::ReadOnly);
  ASSERT_TRUE(client);
  EXPECT_EQ(test::call_tool(*client, "vireon_forms_read", Json{{"kuerzel", "FORMULAR_1"}})["ok"], true);
  // Called on the client directly because test::call_tool records a failure for an MCP error,
  // which is the expected outcome here. The role gets "tool not found" instead of a refusal
  // envelope, so the import tool is not available to it at all.
  auto answer = client->call_tool("vireon_forms_import", form_arguments(), std::chrono::seconds(30));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "tool not found");
}

} // namespace
} // namespace corvella::connector
