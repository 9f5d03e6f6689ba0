// The Vireon tool's execution with a recording backend: connector names and unchanged input, the write
// refusal without a backend call, the form plan's choice, the approved route with its expectation and a
// rehearsal that is not reported as written, the guidance lookups, and bad input.

#include <gtest/gtest.h>

#include "recording_backend.hpp"
#include "support/log_capture.hpp"
#include "vireon/vireon_tool.hpp"

namespace corvella::vireon {
namespace {

using test::RecordingBackend;

// Each refusal text is "vireon_", the operation's name and this tail, so the leading space belongs
// to the constant.
const std::string kWriteRefusalTail =
    " requires write access. No write credential is configured, so this connection is read-only. Add one in "
    "Settings to enable imports.";

// googletest builds a new fixture object for each test, so neither recorded database calls nor
// recorded cloud calls carry over from one test to the next. backend_ can be replaced inside a
// test, which is how the tests of the approved route supply their own connector answers.
class VireonExecution : public ::testing::Test {
 protected:
  // Hands the tool the backend that backend_ points to at this moment, so a test with its own
  // backend must assign backend_ before it calls this. Write access is left at its default, and
  // the tests that need it switch it on themselves. The cloud function captures the fixture, so
  // the tool must not outlive it.
  VireonTool make_tool(FormPlans plans = {}) {
    VireonTool tool(VireonToolParts{std::move(plans), [this](std::string_view operation, const Json& input) {
                                      // The name arrives as a string_view and is copied into a
                                      // string, because the record is read after the call has
                                      // ended.
                                      cloud_calls_.emplace_back(std::string(operation), input);
                                      return AppResult<engine::ToolResult>(engine::ToolResult::succeeded("cloud"));
                                    }});
    tool.set_db_backend(backend_);
    return tool;
  }

  std::shared_ptr<RecordingBackend> backend_ = std::make_shared<RecordingBackend>();
  std::vector<std::pair<std::string, Json>> cloud_calls_;
};

TEST_F(VireonExecution, ConnectorOperationsGoOutUnderTheirConnectorNamesWithTheInputUnchanged) {
  auto tool = make_tool();
  tool.set_write_access(true);
  // Mixes text, a number and a nested array. The comparison below covers the whole object, so a
  // member that the tool dropped, added or converted would fail the test.
  const Json input{{"sql", "SELECT 1"}, {"limit", 5}, {"extra", Json::array({1, "x"})}};
  // Reading and writing operations are mixed on purpose of coverage: with write access on, both
  // kinds take the same plain route through execute.
  const std::vector<std::string> operations = {"query",
                                               "test_connection",
                                               "validate_schema",
                                               "discover_schema",
                                               "forms_read",
                                               "invalidate_cache",
                                               "import_terminarten",
                                               "import_ressourcen",
                                               "import_todo_links",
                                               "import_todovorlagen"};
  for (const auto& operation : operations) {
    auto answer = tool.execute(operation, input);
    ASSERT_TRUE(answer) << operation;
    // This is the default envelope of the recording backend, so equality shows that the tool hands
    // the connector's text on without rewriting it.
    EXPECT_EQ(answer->content, R"({"ok":true,"result":"{}"})");
  }
  const auto calls = backend_->calls();
  // Must stop the test on a mismatch, because the loop below uses the index of a call to read
  // operations.
  ASSERT_EQ(calls.size(), operations.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // execute never marks a call as approved here, not even for the imports; only execute_approved
    // takes the other route.
    EXPECT_FALSE(calls[i].approved);
    // Calls are recorded in the order they were made, so calls[0] must be "vireon_query", calls[1]
    // "vireon_test_connection" and so on.
    EXPECT_EQ(calls[i].operation, "vireon_" + operations[i]);
    EXPECT_EQ(calls[i].params, input);
  }
}

TEST_F(VireonExecution, WritesAreRefusedWithoutWriteAccessAndNothingIsSent) {
  // The lookup finds a plan for whatever id it is given. forms_import therefore cannot fail for
  // want of a plan, and its refusal can only come from the missing write access.
  auto tool = make_tool(FormPlans{[](const std::string&) { return std::optional<Json>(Json::object()); }, {}});
  corvella::test::LogCapture log;
  for (const std::string operation : {"import_terminarten", "import_ressourcen", "import_todo_links",
                                      "import_todovorlagen", "invalidate_cache", "forms_import"}) {
    // dry_run does not lift the refusal: a rehearsal of an import needs write access as well.
    auto answer = tool.execute(operation, Json{{"dry_run", true}, {"plan_id", "p1"}});
    // A refusal is an ordinary answer whose success is false, not an AppError. That is why the
    // result itself must hold a value before its success flag is checked.
    ASSERT_TRUE(answer) << operation;
    EXPECT_FALSE(answer->success);
    EXPECT_EQ(answer->content, "vireon_" + operation + kWriteRefusalTail);
    EXPECT_FALSE(answer->data.has_value());
    // An approval does not stand in for write access: the approved route gives the same text and
    // sends nothing either.
    auto approved = tool.execute_approved(operation, Json::object(), engine::WriteExpectation{"7", "h", "d"});
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->content, "vireon_" + operation + kWriteRefusalTail);
  }
  EXPECT_TRUE(backend_->calls().empty());
  EXPECT_NE(log.text().find("[VIREON] refused write operation 'vireon_import_terminarten' \u2014 no write credential"),
            std::string::npos);
  // Reading operations still go out.
  ASSERT_TRUE(tool.execute("forms_plan", Json{{"plan_id", "p1"}}));
  ASSERT_TRUE(tool.execute("forms_read", Json{{"kuerzel", "F1"}}));
  // One call comes from forms_plan and one from forms_read; the twelve refused attempts above, six
  // operations on two routes, added none.
  EXPECT_EQ(backend_->calls().size(), 2u);
}

TEST_F(VireonExecution, TheFormPlanIsChosenFromTheTrimmedIdThenTheApprovedOne) {
  // Captured by reference in the plan functions below, so each case can set another approved id
  // without building a new tool.
  std::optional<std::string> approved;
  std::vector<std::string> asked;
  // The plan has an "answers" and a "plan_id" of its own, so the sent object shows which side
  // wins. The stale id must be replaced by the chosen one, and the plan's answers count only when
  // the input brings none.
  const Json plan{{"kuerzel", "PLAN"}, {"pages", Json::array({1})}, {"answers", "plan's"}, {"plan_id", "stale"}};
  // The first function finds a plan by its id and knows only p1 and p2; the second names the
  // approved id, which is used when the input gives no usable one.
  auto tool = make_tool(FormPlans{[&](const std::string& id) -> std::optional<Json> {
                                    asked.push_back(id);
                                    if (id == "p1" || id == "p2") return plan;
                                    return std::nullopt;
                                  },
                                  [&] { return approved; }});
  tool.set_write_access(true);

  struct Case {
    Json input;
    std::optional<std::string> approved;
    std::optional<std::string> sent_id; // none: refused
    Json answers;
  };
  // "  p1\t" is trimmed to p1 and beats the approved p2; of that input only the answers are used,
  // while its kuerzel and pages give way to the plan's. A missing id, the number 7 and an array as
  // input all fall back to p2. "p 1" keeps its inner space, matches no plan and is refused
  // although p2 is approved, so a given but unknown id never falls back.
  const std::vector<Case> cases = {
      {Json{{"plan_id", "  p1\t"}, {"kuerzel", "MINE"}, {"pages", Json::array()}, {"answers", Json::array({1})}}, "p2",
       "p1", Json::array({1})},
      {Json{{"answers", "kept"}}, "p2", "p2", "kept"},
      {Json{{"plan_id", 7}}, "p2", "p2", "plan's"},
      {Json::array({1, 2}), "p2", "p2", "plan's"},
      {Json::object(), std::nullopt, std::nullopt, nullptr},
      {Json{{"plan_id", "p 1"}}, "p2", std::nullopt, nullptr},
  };
  for (const std::string operation : {"forms_plan", "forms_import"}) {
    for (const auto& c : cases) {
      approved = c.approved;
      // The backend gathers calls over all cases and both operations, so each case compares with
      // the count just before it.
      const auto before = backend_->calls().size();
      auto answer = tool.execute(operation, c.input);
      ASSERT_TRUE(answer) << c.input;
      const auto calls = backend_->calls();
      if (!c.sent_id) {
        EXPECT_FALSE(answer->success);
        // Two cases are refused. The one with a plan_id quotes "p 1", and the one without an id
        // from either source quotes nothing between the marks.
        const std::string id = c.input.contains("plan_id") ? "p 1" : "";
        EXPECT_EQ(answer->content, "That form plan is no longer available (plan_id '" + id +
                                       "'). Parse the PDF again and ask once more \u2014 nothing was written.");
        EXPECT_EQ(calls.size(), before);
        continue;
      }
      ASSERT_EQ(calls.size(), before + 1) << c.input;
      EXPECT_EQ(calls.back().operation, "vireon_" + operation);
      // Compares the whole object: kuerzel and pages from the plan, answers as the case expects,
      // and the id that was really chosen. Further members of the input would show up as a
      // difference.
      EXPECT_EQ(
          calls.back().params,
          (Json{{"kuerzel", "PLAN"}, {"pages", Json::array({1})}, {"answers", c.answers}, {"plan_id", *c.sent_id}}));
    }
  }
}

TEST_F(VireonExecution, TheApprovedRouteCarriesTheExpectation) {
  // The connector's result is JSON text inside a JSON string, hence the escaped quotes. dry_run
  // false together with a COMMIT statement is an answer the tool accepts as written.
  const std::string committed = R"({"ok":true,"result":"{\"dry_run\":false,\"statements\":[{\"sql\":\"COMMIT\"}]}"})";
  // Replaces the fixture's backend before make_tool runs, since the tool receives the pointer held
  // at that time. The function refers to committed, which lives until the test ends.
  backend_ = std::make_shared<RecordingBackend>([&](const test::RecordedCall&) {
    return AppResult<engine::ToolResult>(engine::ToolResult{true, committed, {}});
  });
  auto tool = make_tool();
  tool.set_write_access(true);
  const engine::WriteExpectation expectation{"4711", "db.praxis.test", "praxis"};
  // dry_run is true here and still reaches the backend unchanged on the approved route. Whether
  // something was written is read from the connector's answer, not from this member.
  const Json input{{"terminarten", Json::array()}, {"dry_run", true}};

  auto answer = tool.execute_approved("import_terminarten", input, expectation);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->content, committed);
  // A reading operation repeated with an approval is an ordinary call.
  ASSERT_TRUE(tool.execute_approved("query", Json{{"sql", "SELECT 1"}}, expectation));
  // execute_in_chat runs execute.
  ASSERT_TRUE(tool.execute_in_chat("import_terminarten", input, "chat-1"));

  const auto calls = backend_->calls();
  // The three calls are, in order, the approved import, the query and the import from the chat.
  // Only the first may carry the approval.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].approved);
  EXPECT_EQ(calls[0].operation, "vireon_import_terminarten");
  EXPECT_EQ(calls[0].params, input);
  // The recorded expectation is optional, so this comparison also fails if none was passed on.
  EXPECT_EQ(calls[0].expectation, expectation);
  EXPECT_FALSE(calls[1].approved);
  EXPECT_FALSE(calls[2].approved);
}

TEST_F(VireonExecution, AnApprovedWriteThatOnlyRehearsedIsReportedAsNotWritten) {
  // Each answer says ok, yet none shows a commit: the first reports a dry run and a ROLLBACK, the
  // second says dry_run false but lists no statement, the third says committed false, and the
  // fourth is an empty object. dry_run false alone is thus not enough to count as written.
  const std::vector<std::string> rehearsals = {
      R"({"ok":true,"result":"{\"dry_run\":true,\"statements\":[{\"sql\":\"ROLLBACK\"}]}"})",
      R"({"ok":true,"result":"{\"dry_run\":false,\"statements\":[]}"})",
      R"({"ok":true,"result":"{\"committed\":false,\"statements\":[{\"sql\":\"ROLLBACK\"}]}"})",
      R"({"ok":true,"result":"{}"})",
  };
  for (const auto& content : rehearsals) {
    // Each answer gets a new backend and then a new tool, because a tool made earlier would go on
    // using the backend it was given.
    backend_ = std::make_shared<RecordingBackend>([&](const test::RecordedCall&) {
      return AppResult<engine::ToolResult>(engine::ToolResult{true, content, {}});
    });
    auto tool = make_tool();
    tool.set_write_access(true);
    auto answer = tool.execute_approved("invalidate_cache", Json::object(), engine::WriteExpectation{"1", "h", "d"});
    ASSERT_TRUE(answer) << content;
    EXPECT_FALSE(answer->success) << content;
    EXPECT_TRUE(answer->content.starts_with("vireon_invalidate_cache was approved but not written")) << answer->content;
  }
  // A refusal of the connector is passed on as it came.
  backend_ = std::make_shared<RecordingBackend>([](const test::RecordedCall&) {
    // A failed result with plain text instead of JSON. It must arrive word for word, so the reason
    // the connector gave is not replaced by the "approved but not written" text.
    return AppResult<engine::ToolResult>(engine::ToolResult{false, "kundennummer_changed", {}});
  });
  auto tool = make_tool();
  tool.set_write_access(true);
  auto refused = tool.execute_approved("import_ressourcen", Json::object(), engine::WriteExpectation{"1", "h", "d"});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->content, "kundennummer_changed");
}

TEST_F(VireonExecution, BadInputGetsItsErrorAndNoBackendCall) {
  auto tool = make_tool();
  tool.set_write_access(true);
  // 1 << 20 is 1,048,576 characters. The expected message quotes all of them, so long keys are not
  // shortened.
  const std::string huge(1 << 20, 'x');
  struct Case {
    std::string operation;
    Json input;
    std::string message;
  };
  // Operation names must match exactly: neither the connector's prefixed name nor a capital letter
  // is accepted. A topic of another type, an input that is an array and a differently named member
  // all count as a missing parameter.
  const std::vector<Case> cases = {
      {"knowledge_save", Json::object(), "Validation error: Unknown operation: knowledge_save"},
      {"vireon_query", Json::object(), "Validation error: Unknown operation: vireon_query"},
      {"Query", Json::object(), "Validation error: Unknown operation: Query"},
      {"", Json::object(), "Validation error: Unknown operation: "},
      {"get_knowledge", Json{{"topic", 5}}, "Validation error: Missing 'topic' parameter"},
      {"get_knowledge", Json::array({"terminart"}), "Validation error: Missing 'topic' parameter"},
      {"get_decision_tree", Json{{"title", "import"}}, "Validation error: Missing 'name' parameter"},
      {"get_knowledge", Json{{"topic", huge}},
       "Validation error: Unknown knowledge topic: '" + huge +
           "'. Available: terminart, ressource, todo, todovorlage, karteieintrag, patient, dossiereintrag, color, "
           "sql, safe_execution, workflow, audit, investigation"},
  };
  for (const auto& c : cases) {
    auto answer = tool.execute(c.operation, c.input);
    ASSERT_FALSE(answer) << c.operation;
    EXPECT_EQ(answer.error().kind(), AppError::Kind::Validation);
    EXPECT_EQ(answer.error().message(), c.message);
  }
  // make_tool got no plan functions here, so there is no plan to find. The answer is a refusal
  // rather than an error, unlike the cases above.
  auto refused = tool.execute("forms_import", Json{{"plan_id", huge}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  // Write access is on in this test, so the absence of calls is due to the input alone.
  EXPECT_TRUE(backend_->calls().empty());
  EXPECT_TRUE(cloud_calls_.empty());
}

TEST_F(VireonExecution, WithoutABackendConnectorOperationsFailWithTheConfigText) {
  // Built without parts, so it has neither a backend nor write access.
  VireonTool tool;
  auto answer = tool.execute("test_connection", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), AppError::Kind::Config);
  EXPECT_EQ(answer.error().message(),
            "Configuration error: vireon database access requires the sidecar connector, which is not running (is "
            "vireon configured and enabled in Settings?)");
  // Without write access the refusal comes first.
  auto write = tool.execute("import_terminarten", Json::object());
  // The import answers with a refusal while test_connection ends in an error. The check for write
  // access must therefore stay ahead of the check for a backend.
  ASSERT_TRUE(write);
  EXPECT_FALSE(write->success);
}

TEST_F(VireonExecution, GuidanceAndCloudOperations) {
  auto tool = make_tool();
  // The mixed case shows that the tool's lookup ignores the case of the key.
  auto topic = tool.execute("get_knowledge", Json{{"topic", "TerminArt"}});
  ASSERT_TRUE(topic);
  EXPECT_TRUE(topic->success);
  EXPECT_TRUE(topic->content.starts_with("# Terminart Table Schema"));
  EXPECT_FALSE(topic->data.has_value());

  auto tree = tool.execute("get_decision_tree", Json{{"name", "Todo"}});
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->content.starts_with("# ToDo Linking Workflow"));
  ASSERT_TRUE(tree->data.has_value());
  EXPECT_EQ((*tree->data)["name"], "Todo");
  // Must hold before the first entry is read. The entries follow the order of the catalogue, so
  // import_error_handling comes first.
  ASSERT_EQ((*tree->data)["available_trees"].size(), 4u);
  EXPECT_EQ((*tree->data)["available_trees"][0],
            (Json{{"name", "import_error_handling"}, {"description", "What to do when imports fail"}}));

  auto missing = tool.execute("get_decision_tree", Json{{"name", "todo_link"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Validation error: Validation error: Unknown decision tree: 'todo_link'. Available: import_error_handling, "
            "schema_investigation, todo_linking_workflow, autonomous_reasoning.\n\nAvailable decision trees:\n"
            "- import_error_handling: What to do when imports fail\n"
            "- schema_investigation: How to explore unknown schema\n"
            "- todo_linking_workflow: Step-by-step ToDo linking\n"
            "- autonomous_reasoning: When to search vs query vs record");

  // These go to the cloud function under their plain names, without the "vireon_" prefix that the
  // connector's operations get. None of them needs write access, record_discovery included.
  for (const std::string operation :
       {"list_discoveries", "search_discoveries", "get_related", "record_discovery", "search_patterns"}) {
    auto answer = tool.execute(operation, Json{{"query", "q"}});
    ASSERT_TRUE(answer) << operation;
    EXPECT_EQ(answer->content, "cloud");
    EXPECT_EQ(cloud_calls_.back(), (std::pair<std::string, Json>{operation, Json{{"query", "q"}}}));
  }
  EXPECT_TRUE(backend_->calls().empty());
}

} // namespace
} // namespace corvella::vireon
