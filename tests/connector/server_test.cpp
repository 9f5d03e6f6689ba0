// The connector program over MCP, spawned against the real test servers: tool lists, the read and
// diagnostic tools, refusals, bad input, and how it starts and ends.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "connector_test_support.hpp"
#include "db/connection.hpp"
#include "support/wait.hpp"

namespace corvella::connector {
namespace {

using namespace test;
using namespace std::chrono_literals;
using corvella::test::eventually;

Json call(mcp::Client& client, const std::string& tool, Json arguments) {
  return call_tool(client, tool, std::move(arguments));
}

// Without a limit the key is left out of the arguments, so the tool applies its own default. A
// limit of 0 is still sent, because the optional holds a value.
Json query(mcp::Client& client, const std::string& sql, std::optional<std::uint64_t> limit = std::nullopt) {
  Json arguments{{"sql", sql}};
  if (limit) arguments["limit"] = *limit;
  return call(client, "vireon_query", arguments);
}

std::vector<std::string> tool_names(mcp::Client& client) {
  auto tools = client.list_tools(30s);
  // A failed listing is recorded here and gives an empty vector, so the caller's comparison fails
  // as well and no error result is dereferenced.
  EXPECT_TRUE(tools) << tools.error().to_string();
  std::vector<std::string> names;
  if (tools) {
    for (const auto& t : *tools) names.push_back(t.name);
  }
  return names;
}

TEST(ConnectorServer, ToolListsForBothRoles) {
  auto rw = start_connector(Server::Tls, Role::ReadWrite);
  ASSERT_TRUE(rw);
  // Comparing vectors checks the order as well as the names, so a new tool has to be entered here
  // at its alphabetical place. The read-write list has six tools that the read-only list below
  // lacks: the five imports and vireon_invalidate_cache.
  EXPECT_EQ(tool_names(*rw),
            (std::vector<std::string>{
                "vireon_connection_info", "vireon_discover_schema", "vireon_forms_import", "vireon_forms_plan",
                "vireon_forms_read", "vireon_health", "vireon_import_ressourcen", "vireon_import_terminarten",
                "vireon_import_todo_links", "vireon_import_todovorlagen", "vireon_invalidate_cache", "vireon_query",
                "vireon_test_connection", "vireon_validate_schema"}));
  auto ro = start_connector(Server::Tls, Role::ReadOnly);
  ASSERT_TRUE(ro);
  EXPECT_EQ(tool_names(*ro),
            (std::vector<std::string>{"vireon_connection_info", "vireon_discover_schema", "vireon_forms_plan",
                                      "vireon_forms_read", "vireon_health", "vireon_query", "vireon_test_connection",
                                      "vireon_validate_schema"}));
  // A withheld tool is answered like one that never existed.
  for (const char* name : {"vireon_import_terminarten", "vireon_forms_import", "vireon_no_such_tool"}) {
    // The client is called directly because the refusal arrives as a protocol error and not as a
    // tool result with an ok field. All three names get the same code and text, so a caller can't
    // tell a withheld import from an invented name.
    auto result = ro->call_tool(name, Json{{"terminarten", Json::array()}}, 30s);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().code, -32602);
    EXPECT_EQ(result.error().message, "tool not found");
  }
  EXPECT_EQ(call(*ro, "vireon_test_connection", Json::object())["capability"],
            "read-only (0 writable tables); read-path posture: 0 creatable schema(s), 0 callable SECURITY DEFINER "
            "function(s)");
}

// An approved write without the expectation of the practice it was rehearsed on is refused before
// anything is written.
TEST(ConnectorServer, CommitWithoutExpectationIsRefusedAndWritesNothing) {
  // The role matters: a read-only connector would answer "tool not found", and the refusal under
  // test would never be reached.
  auto rw = start_connector(Server::Tls, Role::ReadWrite);
  ASSERT_TRUE(rw);
  const Json out =
      call(*rw, "vireon_import_terminarten",
           Json{{"terminarten",
                 Json::array({Json{{"kuerzel", "ZZ"}, {"bezeichnung", "Z"}, {"dauer", 5}, {"farbe", "#000000"}}})},
                {"commit", true}});
  EXPECT_EQ(out["ok"], false);
  // The result is JSON text carried inside a string, so an empty object is compared as the two
  // characters {}.
  EXPECT_EQ(out["result"], "{}");
  EXPECT_TRUE(out["error"].is_string());
  EXPECT_EQ(out["error"], "no_expectation");
  // The table is read through a separate admin session, so the check doesn't rest on what the tool
  // says about itself. It relies on the test data having no terminart ZZ of its own.
  AdminSession admin;
  EXPECT_EQ(admin.value("SELECT count(*) FROM terminart WHERE kuerzel = 'ZZ'"), "0");
}

TEST(ConnectorServer, QueryRowCaps) {
  auto client = start_connector(Server::Tls, Role::ReadOnly);
  ASSERT_TRUE(client);
  // The query yields 5000 rows, more than any cap below, so each expected count comes from the
  // limit and not from the data running out.
  const std::string many = "SELECT g FROM generate_series(1, 5000) g";
  const struct {
    std::optional<std::uint64_t> limit;
    std::uint64_t rows;
  } cases[] = {{std::nullopt, 100}, {1000000, 1000}, {7, 7}, {0, 0}};
  for (const auto& c : cases) {
    const Json out = query(*client, many, c.limit);
    EXPECT_EQ(out["ok"], true) << out.dump();
    EXPECT_EQ(out["row_count"], c.rows);
    // The reported count and the rows really delivered are checked apart, since either could be
    // right while the other is wrong.
    EXPECT_EQ(parse_json(out["rows"].get<std::string>())->size(), c.rows);
    EXPECT_FALSE(out.contains("error"));
    // The fingerprint is that of the statement as the caller sent it, and it stays the same
    // whichever limit is applied.
    EXPECT_EQ(out["query_fingerprint"], statement_fingerprint(many));
  }
  const Json zero = query(*client, many, 0);
  EXPECT_EQ(zero["rows"], "[]");
  // Two columns under one name would lose one of them: the query is refused with a way out.
  const std::string twins = "SELECT 1 AS a, 2 AS a, 'x' AS b";
  // The message counts columns from 1 and names the clashing pair, here 1 and 2, while b plays no
  // part. The query is refused as a whole, with no partial row.
  const Json row = query(*client, twins);
  EXPECT_EQ(row["ok"], false);
  EXPECT_EQ(row["rows"], "[]");
  EXPECT_EQ(row["error"], "Query " + statement_fingerprint(twins) +
                              " returns columns 1 and 2 under the same name, and a row can hold only one of them. Give "
                              "each column a distinct name (for example with AS) so that none is lost.");
  // The same query with one alias changed goes through, so the clash of names alone caused the
  // refusal.
  const Json distinct = query(*client, "SELECT 1 AS a, 2 AS a2, 'x' AS b");
  EXPECT_EQ(distinct["rows"], "[{\"a\":1,\"a2\":2,\"b\":\"x\"}]");
}

TEST(ConnectorServer, QueryRefusals) {
  // The read-write role is used on purpose: a refused DELETE can't then be put down to the
  // connector running as read-only.
  auto client = start_connector(Server::Tls, Role::ReadWrite);
  ASSERT_TRUE(client);
  const std::string only_select = "Only SELECT queries allowed. Use import tools for writes.";
  const std::string multiple =
      "Multiple statements not allowed. Use a single SELECT query (a trailing semicolon is fine).";
  // An empty error accepts any refusal text, which the cases use where only the refusal itself
  // matters. The case with ';' in quotes shows that a quoted semicolon doesn't hide the real one
  // after it, and the WITH case shows that a write inside a query is refused too.
  const struct {
    std::string sql;
    std::string error; // empty: any refusal text
  } cases[] = {
      {"DELETE FROM patient", only_select},
      {"", only_select},
      {"EXPLAIN SELECT 1", only_select},
      {"SELECT 1; SELECT 2", multiple},
      {"SELECT ';'; SELECT 2", multiple},
      {"VALUES (1)", only_select},
      {"TABLE patient", only_select},
      {"WITH d AS (DELETE FROM patient RETURNING *) SELECT * FROM d", ""},
      {"SELECT pg_terminate_backend(pg_backend_pid())", ""},
      {"SELECT pg_cancel_backend(1)", ""},
      {"SELECT pg_advisory_lock(1)", ""},
      {"SELECT pg_notify('c', 'x')", ""},
      {"SELECT lo_import('/etc/passwd')", ""},
      {"SELECT pg_reload_conf()", ""},
  };
  for (const auto& c : cases) {
    const Json out = query(*client, c.sql);
    EXPECT_EQ(out["ok"], false) << c.sql;
    // This is an ASSERT because the text is taken out of the value as a string further down, which
    // needs it to be one.
    ASSERT_TRUE(out["error"].is_string()) << c.sql;
    if (!c.error.empty()) {
      EXPECT_EQ(out["error"], c.error) << c.sql;
    }
    // A refusal must not repeat the caller's SQL, which may hold data. The length check leaves out
    // the empty statement, because an empty string is found in every text and would fail the test.
    if (c.sql.size() > 8) {
      EXPECT_EQ(out["error"].get<std::string>().find(c.sql), std::string::npos);
    }
    // A refusal keeps the fields of a normal answer, with zero rows and the statement's
    // fingerprint, so callers can read both in the same way.
    EXPECT_EQ(out["row_count"], 0);
    EXPECT_EQ(out["rows"], "[]");
    EXPECT_EQ(out["query_fingerprint"], statement_fingerprint(c.sql));
  }
  AdminSession admin;
  // The patient table still has its three rows, so neither the plain DELETE nor the one inside
  // WITH took effect.
  EXPECT_EQ(admin.value("SELECT count(*) FROM patient"), "3");
}

TEST(ConnectorServer, OrdinaryNamesAndQuotedSemicolonsPassTheGuard) {
  auto client = start_connector(Server::Tls, Role::ReadOnly);
  ASSERT_TRUE(client);
  // Each case looks like something the guard refuses: a column labelled update, a name that starts
  // with lo_ as lo_import does, and semicolons inside single or dollar quotes. The last one also
  // ends in a real semicolon, which is allowed.
  const struct {
    std::string sql;
    std::string rows;
  } cases[] = {
      {"SELECT kuerzel AS update FROM terminart WHERE false", "[]"},
      {"SELECT lo_value FROM (SELECT 1 AS lo_value) s", "[{\"lo_value\":1}]"},
      {"SELECT ';' AS s", "[{\"s\":\";\"}]"},
      {"SELECT $q$;$q$ AS s;", "[{\"s\":\";\"}]"},
  };
  for (const auto& c : cases) {
    const Json out = query(*client, c.sql);
    EXPECT_EQ(out["ok"], true) << c.sql << " " << out.dump();
    EXPECT_EQ(out["rows"], c.rows) << c.sql;
  }
}

TEST(ConnectorServer, HiddenCapStillHolds) {
  auto client = start_connector(Server::Tls, Role::ReadOnly);
  ASSERT_TRUE(client);
  // Texts built to end the wrapping query early; whatever the guard makes of them, no more than the cap
  // comes back.
  const std::string cases[] = {
      "SELECT $$ -- $$ AS a, g FROM generate_series(1, 5000) g",
      "SELECT $q$ /* $q$ AS a, g FROM generate_series(1, 5000) g -- */",
      "SELECT g FROM generate_series(1, 5000) g) AS x, generate_series(1, 5000) y --",
      "SELECT g FROM generate_series(1, 5000) g /* ) AS _vireon_capped LIMIT 100000 -- */",
  };
  // The texts put comment marks inside dollar quotes, close a parenthesis they never opened, or
  // bring a LIMIT of their own. If the third ended the wrapping query early, its two series would
  // multiply to 25 million rows in place of 10.
  for (const auto& sql : cases) {
    const Json out = query(*client, sql, 10);
    // Both outcomes are accepted, a refusal or a capped answer, so the guard may become stricter
    // without breaking this test. What has to hold is that no more than ten rows come back.
    if (out["ok"] == true) {
      EXPECT_LE(out["row_count"].get<std::uint64_t>(), 10u) << sql;
      EXPECT_LE(parse_json(out["rows"].get<std::string>())->size(), 10u) << sql;
    } else {
      EXPECT_TRUE(out["error"].is_string()) << sql;
    }
  }
}

TEST(ConnectorServer, ConnectionInfoMeasuresEncryption) {
  // The encrypted field has three states: true, false, and null when there is no connection to
  // measure. Prefer is tried against all three servers and gives a different answer each time, so
  // the value can't be derived from the requested mode.
  const struct {
    Server server;
    SslMode mode;
    Json encrypted;
  } cases[] = {{Server::Tls, SslMode::Require, true},
               {Server::Tls, SslMode::Prefer, true},
               {Server::Plain, SslMode::Disable, false},
               {Server::Plain, SslMode::Prefer, false},
               {Server::Refused, SslMode::Prefer, nullptr}};
  for (const auto& c : cases) {
    auto client = start_connector(c.server, Role::ReadOnly, c.mode);
    ASSERT_TRUE(client);
    const Json out = call(*client, "vireon_connection_info", Json::object());
    EXPECT_EQ(out["encrypted"], c.encrypted) << out.dump();
    EXPECT_EQ(out["requested_ssl_mode"], ssl_mode_text(c.mode));
    // Host and database are reported for the refused server too, so they don't depend on a
    // connection being made.
    EXPECT_EQ(out["host"], corvella::test::postgres_env().host);
    EXPECT_EQ(out["database"], corvella::test::postgres_env().database);
  }
}

TEST(ConnectorServer, DiscoverAndValidateTheTestSchema) {
  auto client = start_connector(Server::Tls, Role::ReadWrite);
  ASSERT_TRUE(client);
  // The keyword is in mixed case and still finds the lower-case table names, while the message
  // repeats it as it was typed.
  const Json discovered = call(*client, "vireon_discover_schema", Json{{"keyword", "TodoKette"}});
  ASSERT_EQ(discovered["ok"], true) << discovered.dump();
  EXPECT_EQ(discovered["message"], "Discovered 2 table(s) matching 'TodoKette'");
  // The tool's result is JSON text inside a JSON string and needs a second parse before its fields
  // can be reached.
  const Json detail = *parse_json(discovered["result"].get<std::string>());
  ASSERT_EQ(detail["tables"].size(), 2u);
  EXPECT_EQ(detail["tables"][0]["name"], "terminart_todoketteneintrag");
  EXPECT_EQ(detail["tables"][1]["name"], "todoketteneintrag");
  EXPECT_EQ(detail["tables"][1]["primary_key"], "ident");
  EXPECT_EQ(detail["tables"][1]["columns"][0], (Json{{"name", "ident"}, {"nullable", false}, {"type", "bigint"}}));
  EXPECT_EQ(detail["suggested_queries"][1], "SELECT * FROM todoketteneintrag LIMIT 5;");
  // The relationships are searched and not indexed, so the test holds whatever their order and
  // however many others are listed.
  bool chain_to_template = false;
  for (const auto& r : detail["relationships"]) {
    if (r == Json{{"from_column", "todovorlage_ident"},
                  {"from_table", "todoketteneintrag"},
                  {"to_column", "ident"},
                  {"to_table", "todovorlage"}})
      chain_to_template = true;
  }
  EXPECT_TRUE(chain_to_template) << detail["relationships"].dump();

  // A keyword without a match gives the usual three keys with empty arrays, so a reader of the
  // result needs no special case.
  const Json none = call(*client, "vireon_discover_schema", Json{{"keyword", "gibtsnicht"}});
  EXPECT_EQ(none["result"], "{\"relationships\":[],\"suggested_queries\":[],\"tables\":[]}");

  // "altdaten" exists only in schema archiv: the table is missing, its column still passes.
  const Json validated =
      call(*client, "vireon_validate_schema",
           Json{{"tables", {"terminart", "altdaten", "terminart"}},
                {"columns", {"terminart.kuerzel", "altdaten.notiz", "terminart.nope", "nodot", "a.b.c"}}});
  // The ok field says that the check could be carried out, and valid says what it found, so a
  // schema with missing tables is still ok.
  EXPECT_EQ(validated["ok"], true);
  EXPECT_EQ(validated["valid"], false);
  // The names nodot and a.b.c don't have the form table.column and are missing from the message,
  // so they are passed over without being reported.
  EXPECT_EQ(validated["message"],
            "Schema INVALID: missing tables [\"altdaten\"], missing columns [\"terminart.nope\"]");
  const Json vdetail = *parse_json(validated["result"].get<std::string>());
  // A table named twice is listed twice, in the order of the request, which is why altdaten is
  // found at index 1.
  EXPECT_EQ(vdetail["tables"].size(), 3u);
  EXPECT_EQ(vdetail["tables"][1], (Json{{"columns", Json::array()}, {"exists", false}, {"name", "altdaten"}}));
  EXPECT_EQ(vdetail["missing_tables"], Json::array({"altdaten"}));

  // The count in the message is that of the names requested, not of distinct tables: terminart
  // given twice counts as 2.
  const Json valid = call(*client, "vireon_validate_schema", Json{{"tables", {"terminart", "terminart"}}});
  EXPECT_EQ(valid["valid"], true);
  EXPECT_EQ(valid["message"], "Schema valid: all 2 requested table(s) exist");
  // An empty list is an error and not a trivially valid schema. The whole object is compared, so
  // an added field would fail here as well.
  const Json empty = call(*client, "vireon_validate_schema", Json{{"tables", Json::array()}});
  EXPECT_EQ(empty, (Json{{"error", "No tables provided to validate"},
                         {"message", ""},
                         {"ok", false},
                         {"result", "{}"},
                         {"valid", false}}));
}

TEST(ConnectorServer, ArgumentsThatCannotBeRead) {
  auto client = start_connector(Server::Tls, Role::ReadOnly);
  ASSERT_TRUE(client);
  // A null reason means that only the common prefix is checked and the rest of the message is left
  // open. A limit has to be written as a non-negative integer: even 100.0 is refused, although its
  // value is whole.
  const struct {
    const char* tool;
    Json arguments;
    const char* reason;
  } cases[] = {
      {"vireon_query", Json::object(), "missing field `sql`"},
      {"vireon_query", Json{{"sql", "SELECT 1"}, {"limit", -1}}, nullptr},
      {"vireon_query", Json{{"sql", "SELECT 1"}, {"limit", 2.5}}, nullptr},
      {"vireon_query", Json{{"sql", "SELECT 1"}, {"limit", 100.0}}, nullptr},
      {"vireon_query", Json{{"sql", "SELECT 1"}, {"limit", "100"}}, nullptr},
      {"vireon_validate_schema", Json{{"tables", nullptr}}, nullptr},
      {"vireon_validate_schema", Json{{"tables", {1}}}, nullptr},
      {"vireon_discover_schema", Json{{"keyword", 5}}, nullptr},
  };
  for (const auto& c : cases) {
    // Unreadable arguments are answered with a protocol error before the tool gives a result,
    // unlike refused SQL, which comes back as a result with ok set to false.
    auto result = client->call_tool(c.tool, c.arguments, 30s);
    ASSERT_FALSE(result) << c.arguments.dump();
    EXPECT_EQ(result.error().code, -32602);
    const std::string prefix = "failed to deserialize parameters: ";
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix and not for the text anywhere in the message.
    EXPECT_EQ(result.error().message.rfind(prefix, 0), 0u) << result.error().message;
    if (c.reason) {
      EXPECT_EQ(result.error().message, prefix + c.reason);
    }
  }
  // Null limit and unknown keys are fine.
  EXPECT_EQ(query(*client, "SELECT 1 AS x", std::nullopt)["rows"], "[{\"x\":1}]");
  // An explicit null limit counts as no limit, unlike null for tables above, which is refused. The
  // unknown key is ignored.
  EXPECT_EQ(call(*client, "vireon_query", Json{{"sql", "SELECT 1 AS x"}, {"limit", nullptr}, {"extra", true}})["ok"],
            true);
  EXPECT_EQ(call(*client, "vireon_health", Json{{"anything", 1}}), (Json{{"status", "ok"}, {"version", "0.1.0"}}));
}

TEST(ConnectorServer, HealthAnswersWhileAQueryHoldsTheSession) {
  auto client = start_connector(Server::Tls, Role::ReadOnly);
  ASSERT_TRUE(client);
  AdminSession admin;
  // The connector's session running the slow query (the admin session's own query names it too).
  const auto running_slow_queries = [&] {
    return admin.value(
        "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND state = 'active'"
        " AND query LIKE '%pg_sleep(3)%'");
  };
  // The query runs in its own thread because the call blocks until the answer comes. The thread
  // uses the client by reference and so has to be joined before the client goes out of scope.
  std::thread slow([&] { query(*client, "SELECT pg_sleep(3)"); });
  // The health call must go out while the session is busy, so wait until the server runs the query.
  const bool busy = eventually([&] { return running_slow_queries() == "1"; }, 10s);
  // An ASSERT would return here with the thread still joinable, and its destructor would then end
  // the whole test program. The failure is only recorded, and the join below is reached on each
  // path.
  EXPECT_TRUE(busy) << "the slow query never ran";
  if (busy) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call(*client, "vireon_health", Json::object())["status"], "ok");
    // The bound is half of the three-second sleep, so a health call queued behind the query would
    // normally take too long to pass.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    // The query is looked up once more after the answer. If it had already ended, the quick reply
    // would prove nothing about a busy session.
    EXPECT_EQ(running_slow_queries(), "1") << "the health call did not overlap the slow query";
  }
  slow.join();
}

TEST(ConnectorServer, UnreachableDatabaseAtStart) {
  // The connector has to start and serve its tools with no database behind it, so that the caller
  // gets an explanation and not a dead process.
  auto client = start_connector(Server::Refused, Role::ReadWrite, SslMode::Disable);
  ASSERT_TRUE(client);
  // Although the read-write role was asked for, eight tools are listed, as many as for the
  // read-only role above and not fourteen.
  EXPECT_EQ(tool_names(*client).size(), 8u);
  EXPECT_EQ(call(*client, "vireon_health", Json::object())["version"], "0.1.0");
  const Json out = query(*client, "SELECT 1");
  EXPECT_EQ(out["ok"], false);
  // Only the start of the message is fixed, since the reason that follows it comes from the failed
  // connection and may vary.
  EXPECT_EQ(out["error"].get<std::string>().rfind("Failed to connect: ", 0), 0u);
  const Json test = call(*client, "vireon_test_connection", Json::object());
  EXPECT_EQ(test["ok"], false);
  // The capability is left out altogether when it couldn't be measured, so its absence must not be
  // read as read-only.
  EXPECT_FALSE(test.contains("capability"));
}

TEST(ConnectorServer, FormsPlanAnswersWithTheDatabaseUnreachable) {
  // With the server refusing connections, the plan can only come from the arguments, so this test
  // fails if planning begins to need the database.
  auto client = start_connector(Server::Refused, Role::ReadWrite, SslMode::Disable);
  ASSERT_TRUE(client);
  const Json page = Json::parse(R"({"page_number": 1, "background_image": "JVBERi0xLjQK", "fields": [
      {"feldname": "Name", "modus": 2, "xpos_mm": 10, "ypos_mm": 20, "width_mm": 30, "height_mm": 5},
      {"feldname": "Datum", "modus": 8, "xpos_mm": 10, "ypos_mm": 30, "width_mm": 30, "height_mm": 5,
       "format": "{{heute}}"}]})");
  const Json out = call(*client, "vireon_forms_plan",
                        Json{{"plan_id", "plan-1"},
                             {"kuerzel", "FORMULAR_1"},
                             {"title", "Einwilligung"},
                             {"title_page", 1},
                             {"pages", Json::array({page})}});
  EXPECT_EQ(out["ok"], true);
  // The number belongs to this input, one page with two fields, and has to be worked out anew if
  // the page above is changed.
  EXPECT_EQ(out["rows"], 12);
  EXPECT_NE(out["events"].get<std::string>().find(R"("event":"batch_done")"), std::string::npos);
}

// The batch's first line counts forms: one form of two pages is one form, its pages are the form's.
TEST(ConnectorServer, FormsPlanOfTwoPagesCountsOneForm) {
  auto client = start_connector(Server::Refused, Role::ReadWrite, SslMode::Disable);
  ASSERT_TRUE(client);
  // The page number goes into the field name as well, giving Name1 and Name2, so the two pages
  // share no field name.
  auto page = [](int number) {
    return Json{{"page_number", number},
                {"background_image", "JVBERi0xLjQK"},
                {"fields", Json::array({Json{{"feldname", "Name" + std::to_string(number)},
                                             {"modus", 2},
                                             {"xpos_mm", 10},
                                             {"ypos_mm", 20},
                                             {"width_mm", 30},
                                             {"height_mm", 5}}})}};
  };
  const Json out = call(*client, "vireon_forms_plan",
                        Json{{"plan_id", "plan-2"},
                             {"kuerzel", "ANAM"},
                             {"title", "Anamnese"},
                             {"title_page", 1},
                             {"pages", Json::array({page(1), page(2)})}});
  ASSERT_EQ(out["ok"], true);
  std::vector<Json> lines;
  const std::string events = out["events"].get<std::string>();
  // The events are one JSON object per line. When the last line has no newline, find returns npos
  // and min brings it back to the end of the text. Empty lines are skipped: "a\n\nb" gives a, then
  // nothing at position 2, then b, and at becomes 5 and ends the loop.
  for (std::size_t at = 0; at < events.size();) {
    const std::size_t end = std::min(events.find('\n', at), events.size());
    if (end > at) lines.push_back(Json::parse(events.substr(at, end - at)));
    at = end + 1;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front()["event"], "batch_start");
  EXPECT_EQ(lines.front()["files"], 1);
  // The flag is needed because the check inside the loop would pass unnoticed if no form_done line
  // came at all.
  bool form_done = false;
  for (const auto& line : lines) {
    if (line["event"] != "form_done") continue;
    form_done = true;
    EXPECT_EQ(line["pages"], 2);
  }
  EXPECT_TRUE(form_done);
}

} // namespace
} // namespace corvella::connector
