// The configuration imports and the cache invalidation against a real PostgreSQL: each test gets a
// database of its own (schema and data of the practice fixture), so rehearsals and commits can be
// compared row by row without disturbing other suites.

#include <libpq-fe.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "db/session.hpp"
#include "import_test_database.hpp"
#include "server/write_tools.hpp"
#include "settings/vireon_config.hpp"
#include "support/postgres.hpp"

namespace corvella::connector {
namespace {

using corvella::test::postgres_env;
using test::AdminConnection;
using test::create_practice_database;
using test::drop_practice_database;

// Two separate sessions reach one fresh database: the tools work through slot_, and admin_ looks
// in from outside. Because admin_ has its own session, it sees just what the tools have committed,
// so its output before and after a call shows what was really kept.
class ImportDatabase : public ::testing::Test {
 protected:
  // The database must exist before admin_ can connect to it by name. The tools are then pointed at
  // the same database with the read-write role, not the administrator.
  void SetUp() override {
    ::setenv("SSL_CERT_FILE", postgres_env().ca_file.c_str(), 1);
    database_ = create_practice_database();
    admin_ = std::make_unique<AdminConnection>(database_);
    config_.host = postgres_env().host;
    config_.port = static_cast<std::uint16_t>(postgres_env().tls_port);
    config_.database = database_;
    config_.username = postgres_env().read_write.user;
    config_.password = postgres_env().read_write.password;
    config_.ssl_mode = SslMode::Require;
    // The write guard reads the target from the environment, as the connector's own settings.
    ::setenv("VIREON_HOST", config_.host.c_str(), 1);
    ::setenv("VIREON_DATABASE", database_.c_str(), 1);
  }
  void TearDown() override {
    // Both sessions are closed first, so the drop finds no live session of this fixture.
    slot_.connection.reset();
    admin_.reset();
    drop_practice_database(database_);
  }

  Json expect_matching() const {
    return Json{{"kundennummer", postgres_env().kundennummer}, {"host", config_.host}, {"database", database_}};
  }

  // Calls a write tool's body the way the router does; the envelope as JSON.
  Json call(const std::string& tool, const Json& arguments) {
    // A handler is built for each call while slot_ stays the fixture's, so a later call in a test
    // meets whatever session the earlier ones left.
    auto handler = make_write_tool_handler(tool, slot_, config_);
    EXPECT_TRUE(handler.has_value());
    auto outcome = (*handler)(arguments, mcp::CallContext{});
    // A refused or failed write is still an outcome with a value, and its envelope has ok false.
    // Unreadable arguments yield an error instead.
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message);
    if (!outcome) return Json();
    EXPECT_EQ(outcome->text.size(), 1u);
    EXPECT_EQ(outcome->text[0], to_json_text(*outcome->structured_content));
    return *outcome->structured_content;
  }
  // The report inside a successful envelope.
  Json report_of(const Json& envelope) {
    EXPECT_EQ(envelope.value("ok", false), true) << envelope;
    auto report = parse_json(envelope.value("result", ""));
    EXPECT_TRUE(report.has_value());
    return report ? *report : Json();
  }
  // PostgreSQL promises no row order without ORDER BY, so each query sorts; otherwise equal
  // contents could compare as different.
  std::string snapshot() {
    return admin_->run("SELECT * FROM terminart ORDER BY ident") +
           admin_->run("SELECT * FROM todovorlage ORDER BY ident") +
           admin_->run("SELECT * FROM todoketteneintrag ORDER BY ident") +
           admin_->run("SELECT * FROM terminart_todoketteneintrag ORDER BY 1, 2") +
           admin_->run("SELECT * FROM serverstatus ORDER BY ident");
  }

  std::string database_;
  std::unique_ptr<AdminConnection> admin_;
  VireonConfig config_;
  SessionSlot slot_;
};

std::vector<std::string> statement_texts(const Json& report) {
  std::vector<std::string> out;
  for (const auto& s : report["statements"]) out.push_back(s["sql"]);
  return out;
}

// Compared character for character with the report, so the line breaks and indentation belong to
// the expected value.
const std::string kInsertTerminart =
    "INSERT INTO terminart (\n            ident, kuerzel, bezeichnung, farbe, farbeschrift,\n            typ, "
    "infotermin, laenge, laengebeiautosuche,\n            visible, fixelaenge, gerastert, onlinesprechstunde, "
    "tsvgkontaktart\n        ) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)";

// The five items cover each outcome: one exists already, two are created and two are faulty, and
// the faulty ones don't abort the batch.
TEST_F(ImportDatabase, ARehearsalReportsTheExactStatementsAndLeavesEveryTableUnchanged) {
  const std::string before = snapshot();
  // The first key differs from the stored one in case alone. The third has eleven characters
  // against a limit of ten. The last uses the array form, in the order kuerzel, bezeichnung,
  // dauer, farbe, with a colour that has no hash sign.
  const Json items = Json::array({
      Json{{"kuerzel", "kg"}, {"bezeichnung", "exists already"}, {"dauer", 30}, {"farbe", "#000000"}},
      Json{{"kuerzel", "ab"}, {"bezeichnung", "Abklärung"}, {"dauer", 20}, {"farbe", "#FF8000"}},
      Json{{"kuerzel", "ZZZZZZZZZZZ"}, {"bezeichnung", "too long"}, {"dauer", 5}, {"farbe", "#000000"}},
      Json{{"kuerzel", "BC"}, {"bezeichnung", "bad colour"}, {"dauer", 5}, {"farbe", "#GG0000"}},
      Json::array({"cd", "Array form", 15, "3366CC"}),
  });
  const Json report = report_of(call("vireon_import_terminarten", Json{{"terminarten", items}}));
  EXPECT_EQ(report["dry_run"], true);
  EXPECT_EQ(report["created"], 2);
  EXPECT_EQ(report["skipped"], 1);
  // Keys are compared in upper case but reported as the caller wrote them, so kg comes back and
  // not KG.
  EXPECT_EQ(report["skipped_items"], Json::array({"kg"}));
  EXPECT_EQ(report["errors"], Json::array({"Kuerzel 'ZZZZZZZZZZZ' is too long (max 10 chars)",
                                           "Invalid color for 'BC': Invalid red component in GG0000"}));
  // The fixture's highest ident is 3. The second MAX query runs after the first insert in the same
  // transaction, sees 4 and gives 5.
  EXPECT_EQ(report["created_items"], Json::parse(R"([{"kuerzel":"ab","ident":4},{"kuerzel":"cd","ident":5}])"));
  // The lock comes first, so no other session can add a row between a MAX query and the INSERT
  // that uses its result. A created item adds one such pair, and skipped or faulty items add
  // nothing: 1 + 1 + 2 x 2 + 1 = 7 statements.
  EXPECT_EQ(statement_texts(report),
            (std::vector<std::string>{"LOCK TABLE terminart IN EXCLUSIVE MODE", "SELECT kuerzel FROM terminart",
                                      "SELECT (COALESCE(MAX(ident), 0) + 1)::int8 FROM terminart", kInsertTerminart,
                                      "SELECT (COALESCE(MAX(ident), 0) + 1)::int8 FROM terminart", kInsertTerminart,
                                      "ROLLBACK"}));
  // Index 3 is the first insert, after the lock, the key query and the MAX query. The duration 20
  // fills both laenge and laengebeiautosuche, and farbe ends in a comma while farbeschrift does
  // not. Green is hex 80, so 128 / 255 = 0.501961.
  EXPECT_EQ(report["statements"][3]["params"],
            Json::parse(R"(["4","\"AB\"","\"Abklärung\"","\"1.000000#0.501961#0.000000#1.000000,\"",)"
                        R"("\"0.000000#0.000000#0.000000#1.000000\"","0","false","20","20","true","false","false",)"
                        R"("false","0"])"));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ImportDatabase, AnApprovedCallWithTheMatchingExpectationCommitsExactlyThoseRows) {
  const Json items =
      Json::array({Json{{"kuerzel", "ab"}, {"bezeichnung", "Abklärung"}, {"dauer", 20}, {"farbe", "#FF8000"}}});
  const Json report = report_of(
      call("vireon_import_terminarten", Json{{"terminarten", items}, {"commit", true}, {"expect", expect_matching()}}));
  EXPECT_EQ(report["dry_run"], false);
  EXPECT_EQ(statement_texts(report).back(), "COMMIT");
  // Rows above ident 3 are the ones the import added; the stored key is AB although ab was sent.
  EXPECT_EQ(admin_->run("SELECT ident, kuerzel, bezeichnung, farbe, typ, laenge FROM terminart WHERE ident > 3"),
            "4|AB|Abklärung|1.000000#0.501961#0.000000#1.000000,|0|20\n");
}

TEST_F(ImportDatabase, TheWriteGuardRefusesAnotherPracticeAndRunsNothing) {
  const std::string before = snapshot();
  const Json items = Json::array({Json{{"kuerzel", "ab"}, {"bezeichnung", "x"}, {"dauer", 1}, {"farbe", "#000000"}}});
  struct Case {
    const char* name;
    Json expect;
    const char* refusal;
  };
  // Each variant differs from the accepted expectation in a single field, so a refusal can be
  // traced to that field.
  Json other_number = expect_matching();
  other_number["kundennummer"] = "999999";
  Json other_host = expect_matching();
  other_host["host"] = "localhost";
  Json other_database = expect_matching();
  other_database["database"] = "vireon";
  // A wrong customer number has a code of its own, while host and database share target_changed.
  // The nullptr becomes JSON null, which counts as having given no expectation.
  const std::vector<Case> cases = {{"customer number", other_number, "kundennummer_changed"},
                                   {"host", other_host, "target_changed"},
                                   {"database", other_database, "target_changed"},
                                   {"no expectation", nullptr, "no_expectation"}};
  for (const auto& tool : {"vireon_import_terminarten", "vireon_invalidate_cache"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(tool) + ": " + c.name);
      const Json envelope = call(tool, Json{{"terminarten", items}, {"commit", true}, {"expect", c.expect}});
      EXPECT_EQ(envelope, Json({{"ok", false}, {"error", c.refusal}, {"result", "{}"}}));
    }
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ImportDatabase, MendsDuplicateKeysAndChecksTheLengthOfTheStoredKey) {
  // NEU equals the key just added in this batch and is skipped. Six ß become twelve letters in
  // upper case and break the limit of ten. Ten umlauts take twenty bytes in UTF-8 yet pass,
  // because characters are counted, not bytes.
  const Json items = Json::array({
      Json{{"kuerzel", "neu"}, {"bezeichnung", "first"}, {"dauer", 1}, {"farbe", "#000000"}},
      Json{{"kuerzel", "NEU"}, {"bezeichnung", "second"}, {"dauer", 1}, {"farbe", "#000000"}},
      Json{{"kuerzel", "\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F"},
           {"bezeichnung", "grows"},
           {"dauer", 1},
           {"farbe", "#000000"}},
      Json{{"kuerzel", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xBC"},
           {"bezeichnung", "ten umlauts"},
           {"dauer", 1},
           {"farbe", "#000000"}},
  });
  const Json report = report_of(call("vireon_import_terminarten", Json{{"terminarten", items}}));
  EXPECT_EQ(report["created"], 2);
  EXPECT_EQ(report["skipped_items"], Json::array({"NEU"}));
  ASSERT_EQ(report["errors"].size(), 1u);
  EXPECT_NE(report["errors"][0].get<std::string>().find("is too long"), std::string::npos);
}

TEST_F(ImportDatabase, AFailureAtTheThirdItemRollsBackTheFirstTwo) {
  // Makes the database itself refuse one row, a failure that first shows when its INSERT runs,
  // after A1 and A2 have gone in.
  admin_->run("ALTER TABLE terminart ADD CONSTRAINT refuse_fail CHECK (bezeichnung <> 'FAIL')");
  const std::string before = snapshot();
  const Json items = Json::array({
      Json{{"kuerzel", "A1"}, {"bezeichnung", "one"}, {"dauer", 1}, {"farbe", "#000000"}},
      Json{{"kuerzel", "A2"}, {"bezeichnung", "two"}, {"dauer", 1}, {"farbe", "#000000"}},
      Json{{"kuerzel", "A3"}, {"bezeichnung", "FAIL"}, {"dauer", 1}, {"farbe", "#000000"}},
      Json{{"kuerzel", "A4"}, {"bezeichnung", "four"}, {"dauer", 1}, {"farbe", "#000000"}},
  });
  // Commit is approved here, so unchanged tables prove the rollback on failure and not the usual
  // end of a rehearsal.
  const Json envelope =
      call("vireon_import_terminarten", Json{{"terminarten", items}, {"commit", true}, {"expect", expect_matching()}});
  EXPECT_EQ(envelope["ok"], false);
  EXPECT_EQ(envelope["result"], "{}");
  const std::string error = envelope["error"];
  // With start position 0, rfind matches at the beginning or nowhere, so this is a prefix check.
  EXPECT_EQ(error.rfind("Failed to insert 'A3': Query ", 0), 0u) << error;
  EXPECT_NE(error.find("(batch aborted, nothing committed)"), std::string::npos) << error;
  EXPECT_EQ(snapshot(), before);
  // The session is clean afterwards: the next call works.
  EXPECT_EQ(report_of(call("vireon_import_terminarten", Json{{"terminarten", Json::array()}}))["created"], 0);
}

TEST_F(ImportDatabase, ImportsResourcesAndTemplatesWithTheirOwnRules) {
  // Resources are sent without a dauer; the row read below shows what is stored for them: typ 1,
  // infotermin true and length 0.
  const Json resources = report_of(
      call("vireon_import_ressourcen",
           Json{{"ressourcen", Json::array({Json{{"kuerzel", "kg"}, {"bezeichnung", "Raum KG"}, {"farbe", "#000000"}},
                                            Json{{"kuerzel", "mr"}, {"bezeichnung", "exists"}, {"farbe", "#000000"}}})},
                {"commit", true},
                {"expect", expect_matching()}}));
  // KG is an appointment type only, so a resource KG is created; MR is a resource already.
  EXPECT_EQ(resources["created"], 1);
  EXPECT_EQ(resources["skipped_items"], Json::array({"mr"}));
  EXPECT_EQ(admin_->run("SELECT kuerzel, typ, infotermin, laenge FROM terminart WHERE ident = 4"), "KG|1|t|0\n");

  // Names are matched without regard to case, so labor meets the stored Labor. The empty name is
  // reported as an error, yet Neu is still committed in the same call.
  const Json templates = report_of(
      call("vireon_import_todovorlagen", Json{{"vorlagen", Json::array({Json{{"name", "labor"}, {"farbe", "#000000"}},
                                                                        Json{{"name", ""}, {"farbe", "#000000"}},
                                                                        Json{{"name", "Neu"}, {"farbe", "#FF8000"}}})},
                                              {"commit", true},
                                              {"expect", expect_matching()}}));
  EXPECT_EQ(templates["skipped_items"], Json::array({"labor"}));
  EXPECT_EQ(templates["errors"], Json::array({"Name cannot be empty"}));
  // Unlike the key of an appointment type, the name keeps its spelling, and this colour has no
  // trailing comma.
  EXPECT_EQ(admin_->run("SELECT name, colorcurrent FROM todovorlage WHERE ident = 3"),
            "Neu|1.000000#0.501961#0.000000#1.000000\n");
}

TEST_F(ImportDatabase, LinksTemplatesToAppointmentTypes) {
  const std::string before = snapshot();
  // In order: a new link; the same link in other letters, skipped because the first was just
  // added; a link the fixture already has; MR, which is a resource and not an appointment type; an
  // unknown template; a new link in array form.
  const Json links = Json::array({
      Json{{"terminart_kuerzel", "kg"}, {"todovorlage_kuerzel", "LABOR"}},
      Json{{"terminart_kuerzel", "KG"}, {"todovorlage_kuerzel", "Labor"}},
      Json{{"terminart_kuerzel", "NP"}, {"todovorlage_kuerzel", "Labor"}},
      Json{{"terminart_kuerzel", "MR"}, {"todovorlage_kuerzel", "Labor"}},
      Json{{"terminart_kuerzel", "KG"}, {"todovorlage_kuerzel", "Nope"}},
      Json::array({"KG", "Arzt"}),
  });
  const Json report = report_of(call("vireon_import_todo_links", Json{{"links", links}}));
  EXPECT_EQ(report["created"], 2);
  EXPECT_EQ(report["skipped"], 2);
  // The texts keep the caller's spelling, and the idents are those of the chain entries.
  EXPECT_EQ(report["created_items"],
            Json::parse(R"([{"kuerzel":"kg -> LABOR","ident":2},{"kuerzel":"KG -> Arzt","ident":3}])"));
  EXPECT_EQ(report["skipped_items"], Json::array({"KG -> Labor", "NP -> Labor"}));
  EXPECT_EQ(report["errors"], Json::array({"Terminart 'MR' not found (typ=0)", "ToDo Vorlage 'Nope' not found"}));
  const auto texts = statement_texts(report);
  EXPECT_EQ(texts.front(), "LOCK TABLE todoketteneintrag, terminart_todoketteneintrag IN EXCLUSIVE MODE");
  EXPECT_EQ(texts.back(), "ROLLBACK");
  // lock; 2 created x 7; 2 skipped x 3; missing type x 1; missing template x 2; rollback
  EXPECT_EQ(texts.size(), 1u + 14u + 6u + 1u + 2u + 1u);
  EXPECT_EQ(snapshot(), before);

  // Committed, the two entries stand at positions 1 and 2 of KG's chain.
  report_of(call("vireon_import_todo_links",
                 Json{{"links", Json::array({Json::array({"KG", "Labor"}), Json::array({"KG", "Arzt"})})},
                      {"commit", true},
                      {"expect", expect_matching()}}));
  // The rehearsal reported idents 2 and 3 as well; its rollback left them free, so the committed
  // run gets the same ones.
  EXPECT_EQ(admin_->run("SELECT tke.ident, tke.listenposition, tke.todovorlage_ident FROM todoketteneintrag tke JOIN "
                        "terminart_todoketteneintrag ttk ON ttk.todoketteneintrag_ident = tke.ident WHERE "
                        "ttk.terminart_ident = 1 ORDER BY 1"),
            "2|1|1\n3|2|2\n");
}

TEST_F(ImportDatabase, InvalidatesTheCachesOnlyWhenApproved) {
  const std::string before = snapshot();
  const Json rehearsal = report_of(call("vireon_invalidate_cache", Json::object()));
  // The second SELECT runs inside the transaction after the UPDATE, which is why the later
  // versions show 10:01 although the rollback then discards them. The keys are in alphabetical
  // order, unlike those of the import reports.
  EXPECT_EQ(to_json_text(rehearsal),
            R"({"committed":false,"data_version_after":"2026-01-05 10:01:00","data_version_before":"2026-01-05 )"
            R"(10:00:00","schema_version_after":"2026-01-05 10:01:00","schema_version_before":"2026-01-05 10:00:00",)"
            R"("statements":[{"params":[],"sql":"SELECT schemaversion, dataversion FROM serverstatus LIMIT 1"},)"
            R"({"params":[],"sql":"UPDATE serverstatus SET schemaversion = schemaversion + INTERVAL '1 minute', )"
            R"(dataversion = dataversion + INTERVAL '1 minute'"},{"params":[],"sql":"SELECT schemaversion, )"
            R"(dataversion FROM serverstatus LIMIT 1"},{"params":[],"sql":"ROLLBACK"}],"success":true})");
  EXPECT_EQ(snapshot(), before);
  // Adding an interval to NULL gives NULL in SQL, so the update still succeeds and the absent
  // version is reported as unknown.
  admin_->run("UPDATE serverstatus SET dataversion = NULL");
  const Json committed =
      report_of(call("vireon_invalidate_cache", Json{{"commit", true}, {"expect", expect_matching()}}));
  EXPECT_EQ(committed["committed"], true);
  EXPECT_EQ(committed["data_version_before"], "unknown");
  // One minute past the fixture's 10:00 and not two, because the rehearsal's step was discarded.
  EXPECT_EQ(admin_->run("SELECT schemaversion FROM serverstatus"), "2026-01-05 10:01:00\n");
}

TEST_F(ImportDatabase, ReportsSchemaErrors) {
  admin_->run("DROP TABLE terminart_todoketteneintrag; DROP TABLE todoketteneintrag");
  // Even an empty list gets the error, so the check of the tables doesn't depend on there being an
  // item.
  const Json links = call("vireon_import_todo_links", Json{{"links", Json::array()}});
  EXPECT_EQ(links["error"],
            "SCHEMA ERROR: Table 'todoketteneintrag' does not exist! Available todo-related tables: todovorlage. "
            "IMPORTANT: There is NO 'terminart_todovorlage' table - use 'todoketteneintrag' + "
            "'terminart_todoketteneintrag' instead.");
  admin_->run("ALTER TABLE terminart DROP COLUMN laenge");
  const Json types = call("vireon_import_terminarten", Json{{"terminarten", Json::array()}});
  EXPECT_EQ(types["error"].get<std::string>().rfind("SCHEMA ERROR: terminart table missing columns: [\"laenge\"]. "
                                                    "Available: [",
                                                    0),
            0u)
      << types;
}

TEST_F(ImportDatabase, ArgumentsThatCannotBeReadNeverRun) {
  auto handler = make_write_tool_handler("vireon_import_terminarten", slot_, config_);
  ASSERT_TRUE(handler);
  // In order: the list is missing; an item lacks a field; a duration is not a whole number; an
  // expectation in array form has two of its three elements, which is refused even though no
  // commit is asked for.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "failed to deserialize parameters: missing field `terminarten`"},
      {Json{{"terminarten", Json::array({Json{{"kuerzel", "a"}}})}}, "missing field `bezeichnung`"},
      {Json{{"terminarten",
             Json::array({Json{{"kuerzel", "a"}, {"bezeichnung", "b"}, {"dauer", 1.5}, {"farbe", "c"}}})}},
       "dauer"},
      {Json{{"terminarten", Json::array()}, {"expect", Json::array({"1", "h"})}}, "struct WriteExpectation with 3"},
  };
  for (const auto& [arguments, message] : cases) {
    auto outcome = (*handler)(arguments, mcp::CallContext{});
    ASSERT_FALSE(outcome.has_value()) << arguments;
    EXPECT_EQ(outcome.error().code, mcp::kInvalidParams);
    EXPECT_NE(outcome.error().message.find(message), std::string::npos) << outcome.error().message;
  }
  // The slot is still empty, so the arguments were turned down before a database connection was
  // opened.
  EXPECT_FALSE(slot_.connection.has_value());
}

} // namespace
} // namespace corvella::connector
