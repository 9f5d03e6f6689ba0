// The knowledge tool against the fake web platform's tool execution: what it sends, how it reads the
// answers, the model's texts, its health, and that nothing leaves without an organisation.

#include <gtest/gtest.h>

#include "fakes/fake_web_platform.hpp"
#include "knowledge/knowledge_answers.hpp"
#include "knowledge/knowledge_state.hpp"
#include "knowledge/knowledge_tool.hpp"
#include "support/log_capture.hpp"
#include "util/digest.hpp"

namespace corvella::knowledge {
namespace {

using namespace std::chrono_literals;

// Runs KnowledgeTool over HTTP against a fake platform and compares both the requests it sends and
// what it makes of the answers. The fixture builds a KnowledgeAccess out of callbacks that read
// the fixture's own members, so a test changes token_, keychain_fails_ or state_ and the next call
// sees the change. The usual order is to set the platform's answer, run the tool, then inspect the
// recorded requests or the captured log. The table of model texts needs none of this and calls the
// formatter directly.
class KnowledgeToolTest : public ::testing::Test {
 protected:
  KnowledgeToolTest() {
    state_.select_organization(Organization{"org-7", "Praxis", "praxis", {}}, UserRole::Viewer);
    // Three outcomes are possible: an error while keychain_fails_ is set, an empty optional after
    // token_.reset(), or the token. The keychain failure wins even when a token is present.
    access_.stored_token = [this]() -> AppResult<std::optional<std::string>> {
      if (keychain_fails_) return fail(AppError::keychain("Failed to get credential: locked"));
      return token_;
    };
    access_.current_organization_id = [this] { return state_.current_organization_id(); };
    // The base address is asked for on each call; "tools/execute" becomes the base address
    // followed by "/api/tools/execute", which the log test checks.
    access_.web_api = [this](std::string_view path) { return web_.base_url() + "/api/" + std::string(path); };
  }

  // Builds a new tool on each call, so a change to access_ itself, such as a shorter timeout or
  // another web_api, counts from the next tool() on.
  KnowledgeTool tool() const { return KnowledgeTool(access_); }

  testing::FakeWebPlatform web_;
  SharedKnowledgeState state_;
  std::optional<std::string> token_ = "secret-token-123";
  bool keychain_fails_ = false;
  // Declared last and so destroyed first: its callbacks hold a pointer to the fixture and read the
  // members above.
  KnowledgeAccess access_;
};

TEST_F(KnowledgeToolTest, BothSpellingsSendTheFullNameWithTheExactBodyAndHeaders) {
  // One save-shaped answer serves the search calls as well, because the loop checks only that they
  // succeed and what they sent.
  web_.answer_tools(200, R"({"success":true,"result":{"title":"Backup","scope":"organization","chunks":3}})");
  // The keys are deliberately unsorted, and "extra" is not in the tool's schema. It must still be
  // passed on, with keys sorted at every level: {"b":1,"a":2} leaves as {"a":2,"b":1}.
  const Json input =
      Json::parse(R"({"title":"Backup","content":"pg_dump nightly","share":true,"extra":{"b":1,"a":2}})");
  struct Case {
    std::string operation;
    std::string sent;
  };
  const Case cases[] = {{"save", "knowledge_save"},
                        {"knowledge_save", "knowledge_save"},
                        {"search", "knowledge_search"},
                        {"knowledge_search", "knowledge_search"}};
  for (const auto& c : cases) {
    auto result = tool().execute(c.operation, input);
    ASSERT_TRUE(result) << result.error();
    // Requests pile up over the loop, so the last one belongs to the current case.
    const auto request = web_.tools_requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization"), "Bearer secret-token-123");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The whole body is compared as text, so an added field or another key order fails here. The
    // organisation comes from state_, not from the input.
    EXPECT_EQ(request.body, R"({"input":{"content":"pg_dump nightly","extra":{"a":2,"b":1},"share":true,)"
                            R"("title":"Backup"},"organization_id":"org-7","tool_name":")" +
                                c.sent + R"("})");
  }
  // The other entries give what execute gives.
  const auto plain = tool().execute("save", input).value();
  // The chat id and the write expectation must not alter the outcome: both entries return the same
  // success flag, text and data as execute.
  EXPECT_EQ(tool().execute_in_chat("save", input, "chat-9").value(), plain);
  EXPECT_EQ(tool().execute_approved("save", input, engine::WriteExpectation{"1", "h", "d"}).value(), plain);
  // The text is derived from the result object: scope "organization" picks the knowledge base
  // named, and chunks 3 adds the count. The object itself is kept unchanged as the data.
  EXPECT_EQ(plain, (engine::ToolResult{true, "Saved 'Backup' to organization knowledge base (3 chunks).",
                                       Json{{"title", "Backup"}, {"scope", "organization"}, {"chunks", 3}}}));
}

TEST_F(KnowledgeToolTest, UnknownOperationsAreRefusedBeforeAnythingIsSent) {
  // Names are matched with case, so "Save" is refused although "save" works, and the message
  // repeats the name as it was given.
  for (const std::string operation : {"Save", "knowledge_SEARCH", "", "delete"}) {
    auto result = tool().execute(operation, Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::validation("Unknown knowledge operation: " + operation +
                                                   ". Available: knowledge_save, knowledge_search"));
  }
  EXPECT_TRUE(web_.tools_requests().empty());
}

TEST_F(KnowledgeToolTest, NoRequestLeavesWithoutATokenOrAnOrganisation) {
  // The token is still there at this point, so only the missing organisation can cause the error.
  state_.clear();
  auto no_org = tool().execute("search", Json{{"query", "x"}});
  EXPECT_EQ(no_org.error(), AppError::validation("No organization selected. Use the organization switcher first."));
  // Now both are missing, and the error changes to the one about the token, which proves the order
  // of the two checks.
  token_.reset();
  auto no_token = tool().execute("search", Json{{"query", "x"}});
  EXPECT_EQ(no_token.error(), AppError::supabase("Not authenticated")) << "the token is asked for first";
  // A keychain that cannot be read is reported as such and not turned into "Not authenticated".
  keychain_fails_ = true;
  EXPECT_EQ(tool().execute("search", Json{{"query", "x"}}).error(),
            AppError::keychain("Failed to get credential: locked"));
  EXPECT_TRUE(web_.tools_requests().empty());
}

TEST_F(KnowledgeToolTest, ErrorAnswersAndAnswersThatCannotBeRead) {
  // A case with an error expects exactly that error, and one with a result expects exactly that
  // result. With neither set, the answer counts as unreadable: a Network error that starts with
  // "Invalid API response: ".
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::optional<AppError> error;
    std::optional<engine::ToolResult> result;
  };
  // A 401 gets its own text and kind, while 403 and 500 give a network error with just the status.
  // In a 2xx body "success" must be present, be a boolean and occur once. A null result or error
  // counts as absent, unknown keys are ignored, and a failed answer drops its result. An array is
  // read by position: [true,"done"] means success true and result "done".
  const Case cases[] = {
      {401, R"({"error":"jwt expired"})", "application/json",
       AppError::supabase("Authentication expired. Please log in again."), std::nullopt},
      {403, R"({"error":"not a member"})", "application/json", AppError::network("API error: 403 Forbidden"),
       std::nullopt},
      {500, "boom", "text/plain", AppError::network("API error: 500 Internal Server Error"), std::nullopt},
      {200, "<html>not json</html>", "text/html", std::nullopt, std::nullopt},
      {200, R"({"result":[1]})", "application/json", std::nullopt, std::nullopt},
      {200, R"({"success":"yes"})", "application/json", std::nullopt, std::nullopt},
      {200, R"({"success":true,"success":true})", "application/json", std::nullopt, std::nullopt},
      {200, R"({"success":false})", "application/json", std::nullopt,
       engine::ToolResult{false, "Unknown error", std::nullopt}},
      {200, R"({"success":false,"error":"quota exceeded","result":{"x":1}})", "application/json", std::nullopt,
       engine::ToolResult{false, "quota exceeded", std::nullopt}},
      {200, R"({"success":true})", "application/json", std::nullopt,
       engine::ToolResult{true, "Operation completed successfully.", std::nullopt}},
      {201, R"({"success":true,"result":null,"error":null,"other":1})", "application/json", std::nullopt,
       engine::ToolResult{true, "Operation completed successfully.", std::nullopt}},
      {200, R"([true,"done"])", "application/json", std::nullopt,
       engine::ToolResult{true, "Entry saved successfully.", Json("done")}},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the log checks below from matching lines of an earlier
    // one.
    test::LogCapture log;
    web_.answer_tools(c.status, c.body, c.content_type);
    auto result = tool().execute("save", Json{{"title", "t"}, {"content", "c"}});
    if (c.error) {
      ASSERT_FALSE(result) << c.body;
      EXPECT_EQ(result.error(), *c.error) << c.body;
    } else if (c.result) {
      ASSERT_TRUE(result) << c.body << " " << result.error();
      EXPECT_EQ(result.value(), *c.result) << c.body;
    } else {
      ASSERT_FALSE(result) << c.body;
      EXPECT_EQ(result.error().kind(), AppError::Kind::Network) << c.body;
      EXPECT_TRUE(result.error().text().starts_with("Invalid API response: ")) << result.error();
    }
    if (c.status == 403) {
      EXPECT_NE(log.text().find("[KNOWLEDGE] \u274C API error: 403 Forbidden - {\"error\":\"not a member\"}"),
                std::string::npos)
          << "the body is shown only in the log line";
    }
    EXPECT_EQ(log.text().find("secret-token-123"), std::string::npos) << "the token never reaches a log";
  }
}

TEST_F(KnowledgeToolTest, ATimeOutIsANetworkFailureAndNothingHangs) {
  web_.stall_tools();
  // Must be set before tool() builds the tool; the short limit keeps the stalled call from slowing
  // the test run.
  access_.timeout = 300ms;
  auto result = tool().execute("search", Json{{"query", "x"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Network);
  EXPECT_TRUE(result.error().text().starts_with("API request failed: ")) << result.error();

  // This replacement ignores the path and names a port where no server is expected, so the
  // connection itself fails. That failure carries the same prefix as the time-out.
  access_.web_api = [](std::string_view) { return std::string("http://127.0.0.1:9/api/tools/execute"); };
  auto refused = tool().execute("search", Json{{"query", "x"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("API request failed: ")) << refused.error();
}

TEST_F(KnowledgeToolTest, TheLogCarriesFingerprintsNotContents) {
  web_.answer_tools(200, R"({"success":true,"result":[]})");
  // The capture has to exist before execute runs, since the lines checked below are written during
  // the call.
  test::LogCapture log;
  const Json input{{"query", "Passwort vom Praxisserver"}};
  ASSERT_TRUE(tool().execute("search", input));
  const std::string text = log.text();
  EXPECT_NE(text.find("[KNOWLEDGE] \U0001F50D Executing knowledge_search via web API at " + web_.base_url() +
                      "/api/tools/execute"),
            std::string::npos);
  // The fingerprint covers the input alone, not the whole body with organisation and tool name, so
  // it can be recomputed from the input to find a call in the log.
  EXPECT_NE(text.find("[KNOWLEDGE] \U0001F4E4 Request (input fingerprint " + fnv1a64_hex(to_json_text(input)) + ")"),
            std::string::npos);
  // An empty result list is a warning in the log, yet the call still succeeds.
  EXPECT_NE(text.find("[KNOWLEDGE] \u26A0\uFE0F  Search returned 0 results"), std::string::npos);
  // The 17 is the length of the text for the model, "No results found.", and not that of the raw
  // result "[]".
  EXPECT_NE(text.find("[KNOWLEDGE] \u2705 knowledge_search succeeded, result length: 17 chars"), std::string::npos);
  // With content logging switched on the query may appear in the log, so this check applies only
  // when it is off. The token check below holds in both settings.
  if (!log_tool_content()) {
    EXPECT_EQ(text.find("Passwort vom Praxisserver"), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("secret-token-123"), std::string::npos);
}

TEST(KnowledgeAnswers, TheModelsTexts) {
  struct Case {
    std::string tool;
    std::string result;
    std::string text;
  };
  // Search entries without a title or source become "Untitled" and "unknown", and an element that
  // is no object, like "x", is still numbered and counted that way. An object is reduced to its
  // content only if "sources" is an array; with null or no sources the model gets the indented
  // JSON.
  const Case cases[] = {
      {"knowledge_search", "[]", "No results found."},
      {"knowledge_search", R"([{"title":"T","source":"S","content":"C","is_shared":true}])",
       "Found 1 result:\n\n1. **T** (S, shared)\nC\n\n"},
      {"knowledge_search", R"([{"title":"T","source":"S","content":"C","is_shared":false},{},"x"])",
       "Found 3 results:\n\n1. **T** (S)\nC\n\n2. **Untitled** (unknown)\n\n\n3. **Untitled** (unknown)\n\n\n"},
      {"knowledge_search", R"({"content":"Antwort [1]","sources":[]})", "Antwort [1]"},
      {"knowledge_search", R"({"content":"Antwort","sources":null})",
       "{\n  \"content\": \"Antwort\",\n  \"sources\": null\n}"},
      {"knowledge_search", R"({"content":"Antwort"})", "{\n  \"content\": \"Antwort\"\n}"},
      {"knowledge_save", R"({"title":"T","scope":"organization","chunks":3})",
       "Saved 'T' to organization knowledge base (3 chunks)."},
      {"knowledge_save", R"({"chunks":0})", "Saved 'Entry' to personal knowledge base."},
      {"knowledge_save", R"({"chunks":-1})", "Saved 'Entry' to personal knowledge base."},
      {"knowledge_save", R"({"chunks":2.5})", "Saved 'Entry' to personal knowledge base."},
      {"knowledge_save", R"({"chunks":"3"})", "Saved 'Entry' to personal knowledge base."},
      {"knowledge_save", R"({"chunks":18446744073709551615})", "Saved 'Entry' to personal knowledge base."},
      {"knowledge_save", R"({})", "Saved 'Entry' to personal knowledge base."},
      {"knowledge_save", R"("saved")", "Entry saved successfully."},
      {"knowledge_save", R"([1])", "Entry saved successfully."},
      {"knowledge_other", R"({"b":1,"a":[]})", "{\n  \"a\": [],\n  \"b\": 1\n}"},
  };
  // For saves, the count appears only for a positive integer: 0, -1, 2.5, "3" and
  // 18446744073709551615, which is beyond the signed 64-bit range, all leave it out. Without a
  // scope the text says personal, and a result that is no object gets the general sentence. An
  // unknown tool name falls back to indented JSON with sorted keys.
  for (const auto& c : cases) {
    EXPECT_EQ(format_result_for_claude(c.tool, parse_json(c.result).value()), c.text) << c.tool << " " << c.result;
  }
}

TEST_F(KnowledgeToolTest, HealthNeedsATokenThenAnOrganisation) {
  // A token and a selected organisation are enough for "connected"; the last check of this test
  // shows that no request was made to find out.
  EXPECT_EQ(tool().health_check().value(), engine::HealthStatus::connected());
  state_.clear();
  EXPECT_EQ(tool().health_check().value(), engine::HealthStatus::needs_configuration({"organization_selection"}));
  // Selecting the organisation again leaves the token as the one thing missing in the next check.
  state_.select_organization(Organization{"org-7", "Praxis", "praxis", {}}, UserRole::Viewer);
  token_.reset();
  EXPECT_EQ(tool().health_check().value(), engine::HealthStatus::needs_configuration({"supabase_auth"}));
  // An unreadable keychain makes the call itself fail, whereas a missing token is a normal status
  // that names what to configure.
  keychain_fails_ = true;
  EXPECT_FALSE(tool().health_check());
  EXPECT_TRUE(web_.tools_requests().empty()) << "the platform is not asked";
}

TEST_F(KnowledgeToolTest, IntroducesItselfWithItsTwoOperations) {
  const KnowledgeTool knowledge = tool();
  EXPECT_EQ(knowledge.name(), "knowledge");
  // Pins the description by its length in bytes, so a rewording that changes the length has to
  // change this number too.
  EXPECT_EQ(knowledge.description().size(), 121u);
  const auto definitions = knowledge.get_definitions();
  // Stops the test here if the count is wrong, because the lines below index both definitions.
  ASSERT_EQ(definitions.size(), 2u);
  EXPECT_EQ(definitions[0].name, "knowledge_save");
  // The schema is compared as serialised text with sorted keys, so a changed description fails as
  // well. The raw strings need the delimiter j because the text contains a closing bracket
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(
      to_json_text(definitions[0].input_schema),
      R"j({"properties":{"content":{"description":"The full learning content with relevant details",)j"
      R"j("type":"string"},"share":{"default":false,"description":"Share with organization (default: false = )j"
      R"j(private)","type":"boolean"},"tags":{"description":"Tags for categorization (e.g., 'rust', )j"
      R"j('database', 'vireon')","items":{"type":"string"},"type":"array"},"title":{"description":"Short )j"
      R"j(descriptive title for the learning","type":"string"}},"required":["title","content"],"type":"object"})j");
  EXPECT_EQ(definitions[1].name, "knowledge_search");
  // Only "query" is required. The limit's default of 5 is stated in the description text and not
  // as a "default" key, unlike "share" above.
  EXPECT_EQ(to_json_text(definitions[1].input_schema),
            R"j({"properties":{"limit":{"description":"Maximum number of results (default: 5)","type":"number"},)j"
            R"j("query":{"description":"Natural language search query","type":"string"},"tags":{"description":)j"
            R"j("Filter by specific tags","items":{"type":"string"},"type":"array"}},"required":["query"],)j"
            R"j("type":"object"})j");
}

} // namespace
} // namespace corvella::knowledge
