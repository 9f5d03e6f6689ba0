/*
 * Pins what the query builder sends and how it reads the answer. Tables of cases run a builder
 * call against a scripted local server, then compare the recorded request, the resulting error or
 * the parsed delete count. Other tests show that calls without a token, and updates or deletes
 * without a filter, stop before anything is sent. A round trip through the fake backend checks
 * that awkward filter values survive escaping, and a closed port checks transport errors.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace corvella::supabase {
namespace {

using corvella::testing::FakeBackend;
using corvella::testing::FakeHttpServer;
using corvella::testing::RecordedRequest;
using namespace testing_support;

// Headers a request must carry (value) or must not carry (nullopt).
using ExpectedHeaders = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One builder call and the request it must produce. The run function has to send exactly one
// request, because the loop checks that count before it looks at the details.
struct BuilderCase {
  std::string name;
  std::function<void(const SupabaseClient&)> run;
  std::string method;
  // Path and query as sent, with the percent escapes still in place, so the order of the
  // parameters matters too.
  std::string target;
  // Only the headers listed are checked; a row that leaves a header out says nothing about it.
  ExpectedHeaders headers;
  std::string body;
};

TEST(QueryBuilderRequests, MethodUrlQueryAndHeadersOfEachOperation) {
  FakeHttpServer server;
  server.route("GET", "^/rest/v1/.*", FakeHttpServer::respond(200, "[]", "application/json"));
  server.route("POST", "^/rest/v1/.*", FakeHttpServer::respond(201, "[]", "application/json"));
  server.route("PATCH", "^/rest/v1/.*", FakeHttpServer::respond(200, "[]", "application/json"));
  // The Content-Range total gives delete_counted a count to read, since a 204 answer has no body
  // to count from.
  server.route("DELETE", "^/rest/v1/.*",
               FakeHttpServer::respond(204, "", "application/json", {{"Content-Range", "*/1"}}));
  server.start();

  // Reads name the schema in Accept-Profile and writes name it in Content-Profile. Each list also
  // demands that the other header is absent.
  const ExpectedHeaders read_headers = {{"apikey", kKey},          {"Authorization", std::string("Bearer ") + kToken},
                                        {"Accept-Profile", "api"}, {"Content-Profile", std::nullopt},
                                        {"Prefer", std::nullopt},  {"Range", std::nullopt}};
  const ExpectedHeaders write_headers = {{"apikey", kKey},
                                         {"Authorization", std::string("Bearer ") + kToken},
                                         {"Content-Type", "application/json"},
                                         {"Content-Profile", "api"},
                                         {"Prefer", "return=representation"},
                                         {"Accept-Profile", std::nullopt},
                                         {"Range", std::nullopt}};
  // Query values are percent encoded, so * becomes %2A and a space %20. Parameters follow a fixed
  // pattern in these rows: select, then the filters in call order, then order, then limit.
  const std::vector<BuilderCase> cases = {
      {"bare read", [](const SupabaseClient& c) { ASSERT_TRUE(c.from("chat_sessions").execute<Json>()); }, "GET",
       "/rest/v1/chat_sessions", read_headers, ""},
      {"full read",
       [](const SupabaseClient& c) {
         // limit and range travel separately: limit(20) becomes a query parameter and range(0, 49)
         // becomes the header Range: 0-49. Neither cancels the other.
         ASSERT_TRUE(c.from("chat_sessions")
                         .select("*")
                         .eq("is_archived", "false")
                         .eq("organization_id", "0b7e-org")
                         .order("updated_at", false)
                         .limit(20)
                         .range(0, 49)
                         .execute<Json>());
       },
       "GET",
       "/rest/v1/chat_sessions?select=%2A&is_archived=eq.false&organization_id=eq.0b7e-org&order=updated_at.desc&"
       "limit=20",
       {{"Range", "0-49"}, {"Accept-Profile", "api"}},
       ""},
      {"repeated filters kept, select and order replaced",
       [](const SupabaseClient& c) {
         // A second select or order replaces the first, but a second eq on the same column is
         // added, so both x filters are sent and a row must meet both.
         ASSERT_TRUE(c.from("t")
                         .select("a")
                         .select("b")
                         .eq("x", "1")
                         .eq("x", "2")
                         .order("c", true)
                         .order("d", false)
                         .execute<Json>());
       },
       "GET",
       "/rest/v1/t?select=b&x=eq.1&x=eq.2&order=d.desc",
       {},
       ""},
      {"further sort keys after the first",
       [](const SupabaseClient& c) {
         // then_order extends the sort instead of replacing it. The keys are joined by a comma,
         // which is escaped as %2C: c.asc,d.desc becomes c.asc%2Cd.desc.
         ASSERT_TRUE(c.from("t")
                         .select("a")
                         .select("b")
                         .eq("x", "1")
                         .eq("x", "2")
                         .order("c", true)
                         .then_order("d", false)
                         .execute<Json>());
       },
       "GET",
       "/rest/v1/t?select=b&x=eq.1&x=eq.2&order=c.asc%2Cd.desc",
       {},
       ""},
      {"single object",
       [](const SupabaseClient& c) {
         (void)c.from("profiles").select("default_organization_id").eq("id", "u1").single().execute<Json>();
       },
       "GET",
       "/rest/v1/profiles?select=default_organization_id&id=eq.u1",
       {{"Accept", "application/vnd.pgrst.object+json"}},
       ""},
      {"list filter quoted, empty list",
       [](const SupabaseClient& c) {
         // Each list value is put in double quotes, so the comma in b,c does not split it, and a
         // quote inside a value gets a backslash before the whole is percent encoded. An empty
         // list still sends in.(), which matches nothing; dropping the filter would match every
         // row.
         ASSERT_TRUE(c.from("t").in_("id", {"a", "b,c", "d\"e"}).in_("k", {}).execute<Json>());
       },
       "GET",
       "/rest/v1/t?id=in.%28%22a%22%2C%22b%2Cc%22%2C%22d%5C%22e%22%29&k=in.%28%29",
       {},
       ""},
      {"pattern filter",
       [](const SupabaseClient& c) { ASSERT_TRUE(c.from("t").ilike("name", "*foo bar*").execute<Json>()); },
       "GET",
       "/rest/v1/t?name=ilike.%2Afoo%20bar%2A",
       {},
       ""},
      {"insert ignores shaping",
       [](const SupabaseClient& c) {
         // An insert sends neither the select, the filter nor the range: the target has no query,
         // and write_headers demands that Range is absent.
         ASSERT_TRUE(c.from("chat_messages")
                         .select("*")
                         .eq("a", "b")
                         .range(0, 9)
                         .single()
                         .insert<Json>(Json{{"role", "user"}}));
       },
       "POST", "/rest/v1/chat_messages", write_headers, R"({"role":"user"})"},
      {"update with filters",
       [](const SupabaseClient& c) {
         // The & inside the value is escaped as %26; left bare it would end the id filter early
         // and begin another parameter.
         ASSERT_TRUE(c.from("chat_sessions").eq("id", "s 1&x").update<Json>(Json{{"title", "T"}}));
       },
       "PATCH", "/rest/v1/chat_sessions?id=eq.s%201%26x", write_headers, R"({"title":"T"})"},
      {"delete counted",
       [](const SupabaseClient& c) {
         // A delete asks for an exact count instead of the changed rows, and carries no
         // Content-Type because it has no body.
         ASSERT_TRUE(c.from("kb_members").eq("org", "o").eq("user", "u").delete_counted());
       },
       "DELETE",
       "/rest/v1/kb_members?org=eq.o&user=eq.u",
       {{"apikey", kKey},
        {"Authorization", std::string("Bearer ") + kToken},
        {"Content-Profile", "api"},
        {"Prefer", "count=exact"},
        {"Content-Type", std::nullopt},
        {"Accept-Profile", std::nullopt}},
       ""},
  };

  const SupabaseClient client = authed_client_for(server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by all rows, so earlier requests must be cleared for the count of one
    // to hold.
    server.clear_requests();
    // A failed ASSERT inside the lambda leaves only the lambda, so the checks below still run for
    // that row.
    c.run(client);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    for (const auto& [name, value] : c.headers) {
      if (value) {
        EXPECT_EQ(request.header(name), *value) << name;
      } else {
        EXPECT_FALSE(request.headers.contains(name)) << name;
      }
    }
    EXPECT_EQ(request.body, c.body);
  }
}

// Every operation, rpc included, must refuse with the same error when the client has no token.
TEST(QueryBuilderRequests, WithoutTokenNothingIsSent) {
  FakeHttpServer server;
  server.start();
  const SupabaseClient client = client_for(server);
  const AppError expected = AppError::supabase("Not authenticated");
  EXPECT_EQ(client.from("t").execute<Json>().error(), expected);
  EXPECT_EQ(client.from("t").insert<Json>(Json::object()).error(), expected);
  // The filter is there so that the refusal of an unfiltered update cannot be what stops this
  // call; the deletes below do the same.
  EXPECT_EQ(client.from("t").eq("id", "1").update<Json>(Json::object()).error(), expected);
  EXPECT_EQ(client.from("t").eq("id", "1").delete_counted().error(), expected);
  EXPECT_EQ(client.from("t").eq("id", "1").delete_().error(), expected);
  EXPECT_EQ(client.rpc<Json>("f", Json::object()).error(), expected);
  EXPECT_TRUE(server.requests().empty());
}

TEST(QueryBuilderRequests, UpdateOrDeleteWithoutFilterIsRefusedUnsent) {
  FakeHttpServer server;
  server.start();
  // A client with a token is needed here, or the lack of one would already stop both calls.
  const SupabaseClient client = authed_client_for(server);
  // select does not count as a filter: it picks columns, and the update would still touch every
  // row.
  auto update = client.from("chat_sessions").select("*").update<Json>(Json{{"title", "x"}});
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().kind(), AppError::Kind::Supabase);
  auto removal = client.from("chat_sessions").delete_counted();
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error().kind(), AppError::Kind::Supabase);
  EXPECT_TRUE(server.requests().empty());
}

// Each name holds a character with a meaning in URLs or in filter syntax. Unescaped, # would cut
// the URL short, + could be read as a space, and a&b=c would add a parameter named b.
TEST(QueryBuilderRequests, AwkwardFilterValuesStayOneValue) {
  FakeBackend backend("k");
  backend.start();
  const std::vector<std::string> names = {"a,b",    "x)y",   "q\"t", "a&b=c", "#frag",
                                          "sp ace", "+plus", "100%", "(p)",   "back\\slash"};
  std::vector<Json> rows;
  for (size_t i = 0; i < names.size(); ++i) rows.push_back(Json{{"id", i}, {"name", names[i]}});
  // An extra row that no lookup asks for. If a filter were lost, all 11 rows would come back
  // instead of one.
  rows.push_back(Json{{"id", 99}, {"name", "other"}});
  backend.set_rows("items", rows);
  const auto token = backend.issue_token("u1", "u@x.test");
  const auto client = SupabaseClient(backend.url(), "k", "http://web.invalid").with_access_token(token);

  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    auto found = client.from("items").eq("name", names[i]).execute<std::vector<Json>>();
    ASSERT_TRUE(found) << describe(found.error());
    ASSERT_EQ(found->size(), 1u);
    // Ids were given out as positions in names, so the index identifies the right row.
    EXPECT_EQ((*found)[0]["id"], i);
    auto recorded = backend.server().last_request();
    EXPECT_EQ(recorded->params.count("name"), 1u);
    EXPECT_EQ(recorded->params.find("name")->second, "eq." + names[i]);
    // A value split at an & would show up here as a second parameter.
    EXPECT_EQ(recorded->params.size(), 1u);
  }
  // Here the values also pass through the list quoting, so a comma, bracket, quote and backslash
  // must each survive two layers of escaping. A value split in two would leave fewer than four
  // matches.
  auto listed = client.from("items").in_("name", {"a,b", "x)y", "q\"t", "back\\slash"}).execute<std::vector<Json>>();
  ASSERT_TRUE(listed) << describe(listed.error());
  EXPECT_EQ(listed->size(), 4u);
}

// One scripted answer and the error it must turn into. The method must be the one that run sends,
// because the route is registered for that method alone.
struct StatusCase {
  std::string name;
  std::string method;
  int status;
  std::string body;
  std::function<AppError(const SupabaseClient&)> run;
  AppError expected;
};

TEST(QueryBuilderErrors, StatusToErrorTable) {
  // The mapping differs by operation. Reads and inserts turn 401 and 403 into unauthorized, while
  // updates give "Update failed" for them too. Inserts show a text message, then a text error
  // member, then the raw body, and for an empty body the status line. Deletes pass the body on as
  // it is, even when empty. A success status whose body does not decode, or has the wrong shape,
  // is an error as well.
  const std::vector<StatusCase> cases = {
      {"read 401", "GET", 401, "{}", [](auto& c) { return c.from("t").template execute<Json>().error(); },
       AppError::unauthorized()},
      {"read 403", "GET", 403, "{}", [](auto& c) { return c.from("t").template execute<Json>().error(); },
       AppError::unauthorized()},
      {"read 404", "GET", 404, "{}", [](auto& c) { return c.from("t").template execute<Json>().error(); },
       AppError::supabase("Query failed")},
      {"read 406 single", "GET", 406, R"({"message":"JSON object requested"})",
       [](auto& c) { return c.from("t").single().template execute<Json>().error(); },
       AppError::supabase("Query failed")},
      {"read 500", "GET", 500, "", [](auto& c) { return c.from("t").template execute<Json>().error(); },
       AppError::supabase("Query failed")},
      {"insert 401", "POST", 401, "{}", [](auto& c) { return c.from("t").template insert<Json>(Json{}).error(); },
       AppError::unauthorized()},
      {"insert 403", "POST", 403, "{}", [](auto& c) { return c.from("t").template insert<Json>(Json{}).error(); },
       AppError::unauthorized()},
      {"insert 409 message", "POST", 409, R"({"code":"23505","message":"duplicate key"})",
       [](auto& c) { return c.from("t").template insert<Json>(Json{}).error(); },
       AppError::supabase("Insert failed: duplicate key")},
      {"insert 500 empty", "POST", 500, "", [](auto& c) { return c.from("t").template insert<Json>(Json{}).error(); },
       AppError::supabase("Insert failed: HTTP 500 Internal Server Error")},
      {"insert 599 empty", "POST", 599, "", [](auto& c) { return c.from("t").template insert<Json>(Json{}).error(); },
       AppError::supabase("Insert failed: HTTP 599 <unknown status code>")},
      {"insert error member", "POST", 400, R"({"error":"bad row"})",
       [](auto& c) { return c.from("t").template insert<Json>(Json{}).error(); },
       AppError::supabase("Insert failed: bad row")},
      {"insert message not text", "POST", 400, R"({"message":5,"error":"e"})",
       [](auto& c) { return c.from("t").template insert<Json>(Json{}).error(); },
       AppError::supabase(R"(Insert failed: {"message":5,"error":"e"})")},
      {"insert not JSON", "POST", 502, "<html>bad gateway</html>",
       [](auto& c) { return c.from("t").template insert<Json>(Json{}).error(); },
       AppError::supabase("Insert failed: <html>bad gateway</html>")},
      {"update 401", "PATCH", 401, "{}",
       [](auto& c) { return c.from("t").eq("a", "b").template update<Json>(Json{}).error(); },
       AppError::supabase("Update failed")},
      {"update 403", "PATCH", 403, "{}",
       [](auto& c) { return c.from("t").eq("a", "b").template update<Json>(Json{}).error(); },
       AppError::supabase("Update failed")},
      {"update 500", "PATCH", 500, "boom",
       [](auto& c) { return c.from("t").eq("a", "b").template update<Json>(Json{}).error(); },
       AppError::supabase("Update failed")},
      {"delete 403 body as is", "DELETE", 403, R"({"message":"permission denied"})",
       [](auto& c) { return c.from("t").eq("a", "b").delete_counted().error(); },
       AppError::supabase(R"({"message":"permission denied"})")},
      {"delete 500 empty", "DELETE", 500, "", [](auto& c) { return c.from("t").eq("a", "b").delete_counted().error(); },
       AppError::supabase("")},
      {"read undecodable", "GET", 200, "not json", [](auto& c) { return c.from("t").template execute<Json>().error(); },
       AppError::supabase("Invalid query response: error decoding response body")},
      {"read wrong shape", "GET", 200, "{}",
       [](auto& c) { return c.from("t").template execute<std::vector<Json>>().error(); },
       AppError::supabase("Invalid query response: error decoding response body")},
      {"insert undecodable", "POST", 201, "[",
       [](auto& c) { return c.from("t").template insert<Json>(Json{}).error(); },
       AppError::supabase("Invalid insert response: error decoding response body")},
      {"update undecodable", "PATCH", 200, "",
       [](auto& c) { return c.from("t").eq("a", "b").template update<Json>(Json{}).error(); },
       AppError::supabase("Invalid update response: error decoding response body")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The route's answer is fixed when it is registered, so each row gets a server of its own.
    FakeHttpServer server;
    server.route(c.method, "^/rest/v1/t$", FakeHttpServer::respond(c.status, c.body, "application/json"));
    server.start();
    EXPECT_EQ(describe(c.run(authed_client_for(server))), describe(c.expected));
  }
}

// A transport error may name the path but must not repeat the query, since filter values can be
// private data that would end up in logs or on screen.
TEST(QueryBuilderErrors, TransportFailureIsConvertedWithoutQuery) {
  int port = 0;
  {
    // Starting a server and letting it go out of scope yields a port that was just in use and now
    // has no listener, so the connection is refused.
    FakeHttpServer gone;
    gone.start();
    port = gone.port();
  }
  const auto client =
      SupabaseClient("http://127.0.0.1:" + std::to_string(port), kKey, "http://web.invalid").with_access_token(kToken);
  auto result = client.from("t").eq("secret_col", "secret-value").execute<Json>();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Network);
  EXPECT_EQ(result.error().text().find("secret-value"), std::string::npos) << result.error().text();
  // The path stays in the text, so the failing table can still be identified.
  EXPECT_NE(result.error().text().find("/rest/v1/t"), std::string::npos) << result.error().text();
}

TEST(QueryBuilderReads, EmptyListAndSingleRecord) {
  FakeHttpServer server;
  server.route("GET", "/rest/v1/list", FakeHttpServer::respond(200, "[]", "application/json"));
  server.route("GET", "/rest/v1/one", FakeHttpServer::respond(200, R"({"id":"u1"})", "application/json"));
  server.start();
  const auto client = authed_client_for(server);
  auto list = client.from("list").execute<std::vector<Json>>();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  // With single() the body is one object, read directly as the record and not as a list of one.
  auto one = client.from("one").single().execute<Json>();
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)["id"], "u1");
}

// The count is the part of Content-Range after the slash, so "0-2/3" gives 3.
TEST(QueryBuilderDelete, CountFromContentRange) {
  struct CountCase {
    std::optional<std::string> header;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<CountCase> cases = {
      {"*/0", 0},
      {"0-2/3", 3},
      {std::nullopt, std::nullopt},
      {"0-2/*", std::nullopt},
      {"*/+5", 5},
      {"*/+", std::nullopt},
      {"*/-1", std::nullopt},
      {"*/", std::nullopt},
      {"*/ 3", std::nullopt},
      {"*/18446744073709551615", 18446744073709551615ull},
      {"*/18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    FakeHttpServer server;
    httplib::Headers headers;
    if (c.header) headers.emplace("Content-Range", *c.header);
    server.route("DELETE", "/rest/v1/t", FakeHttpServer::respond(204, "", "text/plain", headers));
    server.start();
    auto count = authed_client_for(server).from("t").eq("id", "1").delete_counted();
    // Two layers are checked: the delete itself succeeds in every row, and the optional inside the
    // result says whether a count was known. An unreadable header is therefore not a failed
    // delete.
    ASSERT_TRUE(count) << describe(count.error());
    EXPECT_EQ(*count, c.expected);
  }
}

} // namespace
} // namespace corvella::supabase
