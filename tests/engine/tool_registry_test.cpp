// Resolving the model's operation names to a registered tool group and running them.

#include <gtest/gtest.h>

#include <memory>

#include "engine/tool_registry.hpp"
#include "fake_tool.hpp"
#include "support/log_capture.hpp"

namespace corvella::engine {
namespace {

using test::FakeTool;

// Registers bare tools without operations. That is enough for name resolution, which goes by the
// registered tool names and does not ask whether the tool offers the operation.
ToolRegistry registry_of(std::initializer_list<std::string> names) {
  ToolRegistry registry;
  for (const auto& name : names) registry.register_tool(std::make_shared<FakeTool>(name));
  return registry;
}

ToolRegistry built_in_names() {
  return registry_of({"vireon", "knowledge", "local_action", "file_action"});
}

TEST(ToolRegistry, ResolvesTheLongestRegisteredPrefix) {
  struct Case {
    std::vector<std::string> registered;
    std::string name;
    std::string tool;
    std::string operation;
  };
  const std::vector<std::string> built_in = {"vireon", "knowledge", "local_action", "file_action"};
  // A tool matches if its name, an underscore and at least one more character begin the operation
  // name, and the longest match wins. With "a" and "a_b" registered, "a_b_c" fits both and goes to
  // a_b with "c". "a_x" fits a alone. A tool name further along, as in
  // local_action_vireon_client_check, plays no part.
  const std::vector<Case> cases = {
      {built_in, "vireon_query", "vireon", "query"},
      {built_in, "local_action_vireon_client_check", "local_action", "vireon_client_check"},
      {built_in, "file_action_list", "file_action", "list"},
      {built_in, "knowledge_search", "knowledge", "search"},
      {built_in, "vireon_forms_import", "vireon", "forms_import"},
      {{"a", "a_b"}, "a_b_c", "a_b", "c"},
      {{"a", "a_b"}, "a_x", "a", "x"},
      {{"a", "a_b"}, "a_b_", "a", "b_"}, // nothing follows a_b and its underscore
      {{"local_action", "local"}, "local_action_run_x", "local_action", "run_x"},
      {{"local_action", "local"}, "local_run", "local", "run"},
  };
  for (const auto& c : cases) {
    // A fresh registry for each case keeps names from leaking into the next. The tables register
    // the shorter name first in some cases and the longer first in others, so the result must not
    // depend on that order.
    ToolRegistry registry;
    for (const auto& name : c.registered) registry.register_tool(std::make_shared<FakeTool>(name));
    auto split = registry.parse_operation_name(c.name);
    ASSERT_TRUE(split) << c.name << ": " << split.error();
    EXPECT_EQ(split->tool, c.tool) << c.name;
    EXPECT_EQ(split->operation, c.operation) << c.name;
  }
}

TEST(ToolRegistry, NamesNoToolProvidesAreRefusedWithTheRegisteredNamesLogged) {
  const ToolRegistry registry = built_in_names();
  // Each name misses for its own reason: "vireon" has no underscore, "vireon_" has nothing after
  // it, "vireonquery" lacks the separator, "Vireon_query" differs in case, and "a_" and
  // "nosuch_op" name tools that are not registered.
  for (const std::string name : {"", "_", "a_", "vireon", "vireon_", "vireonquery", "nosuch_op", "Vireon_query"}) {
    corvella::test::LogCapture log;
    auto split = registry.parse_operation_name(name);
    ASSERT_FALSE(split) << name;
    EXPECT_EQ(split.error(), AppError::validation("Invalid operation '" + name + "'. No tool provides it."));
    // message() puts the kind of error in front, while text(), used in later tests, gives the bare
    // sentence.
    EXPECT_EQ(split.error().message(), "Validation error: Invalid operation '" + name + "'. No tool provides it.");
    const std::string text = log.text();
    EXPECT_NE(text.find("[TOOLS] no tool provides '" + name + "'. Registered: ["), std::string::npos) << text;
    // The names are looked for one by one because their order in the log line is not something to
    // rely on.
    for (const char* registered : {"\"vireon\"", "\"knowledge\"", "\"local_action\"", "\"file_action\""}) {
      EXPECT_NE(text.find(registered), std::string::npos) << text;
    }
  }
}

TEST(ToolRegistry, AnEmptyRegistryProvidesNothing) {
  corvella::test::LogCapture log;
  // With no tools the lookup must still end in the ordinary refusal, and the log shows an empty
  // list.
  const ToolRegistry registry;
  auto split = registry.parse_operation_name("vireon_query");
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().text(), "Invalid operation 'vireon_query'. No tool provides it.");
  EXPECT_NE(log.text().find("Registered: []"), std::string::npos) << log.text();
}

TEST(ToolRegistry, RunsTheOperationPartThroughTheNamedEntry) {
  auto vireon = std::make_shared<FakeTool>("vireon");
  ToolRegistry registry;
  registry.register_tool(vireon);
  corvella::test::LogCapture log;

  auto in_chat = registry.execute_in_chat("vireon_query", Json{{"sql", "SELECT 1"}}, "session-1");
  ASSERT_TRUE(in_chat);
  EXPECT_EQ(*in_chat, ToolResult::succeeded("vireon:query"));
  // The expectation goes in with the call, but FakeTool does not override the approved entry, so
  // the base body runs execute and the call is recorded as a plain "execute".
  auto approved = registry.execute_approved("vireon_forms_import", Json{{"plan_id", "p"}},
                                            WriteExpectation{"K-1", "db.example", "practice"});
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->content, "vireon:forms_import");

  // The default bodies run execute with the operation and the input; the session and the approval
  // reach neither.
  const auto calls = vireon->calls();
  // Two calls leave three records: the chat call is noted on entry and again when the base body
  // runs execute, the approved call once.
  ASSERT_EQ(calls.size(), 3u);
  // The session shows up here because FakeTool notes it itself before handing on. The execute
  // record that follows has no trace of it.
  EXPECT_EQ(calls[0].entry, "in_chat:session-1");
  EXPECT_EQ(calls[1].entry, "execute");
  EXPECT_EQ(calls[1].operation, "query");
  EXPECT_EQ(calls[1].input, (Json{{"sql", "SELECT 1"}}));
  EXPECT_EQ(calls[2].entry, "execute");
  EXPECT_EQ(calls[2].operation, "forms_import");
  EXPECT_EQ(calls[2].input, (Json{{"plan_id", "p"}}));

  const std::string text = log.text();
  EXPECT_NE(text.find("Executing tool operation in chat: vireon_query"), std::string::npos) << text;
  EXPECT_NE(text.find("Executing APPROVED tool operation: vireon_forms_import"), std::string::npos) << text;

  auto unknown = registry.execute_in_chat("nosuch_op", Json::object(), "session-1");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "Invalid operation 'nosuch_op'. No tool provides it.");
  // The count is unchanged, so a name that cannot be resolved is refused before a tool is touched.
  EXPECT_EQ(vireon->calls().size(), 3u);
}

// Overrides execute alone. The chat entry still reaches it, since the base body calls execute
// virtually.
class FailingTool : public FakeTool {
 public:
  FailingTool() : FakeTool("vireon") {}
  AppResult<ToolResult> execute(std::string_view, Json) const override {
    return fail(AppError::database("connection refused"));
  }
};

TEST(ToolRegistry, AToolsFailurePassesThroughUnchanged) {
  ToolRegistry registry;
  registry.register_tool(std::make_shared<FailingTool>());
  auto result = registry.execute_in_chat("vireon_query", Json::object(), "s");
  ASSERT_FALSE(result);
  // Comparing the whole error shows that the registry adds no text and does not change the kind.
  EXPECT_EQ(result.error(), AppError::database("connection refused"));
}

TEST(ToolRegistry, ALaterToolOfTheSameNameReplacesTheEarlierOne) {
  auto first = std::make_shared<FakeTool>("vireon", std::vector<std::string>{"query"});
  // Offers one operation more than the first tool and in another order, so the definitions below
  // reveal which of the two is registered.
  auto second = std::make_shared<FakeTool>("vireon", std::vector<std::string>{"health", "query"});
  ToolRegistry registry;
  registry.register_tool(first);
  registry.register_tool(second);
  registry.register_tool(std::make_shared<FakeTool>("knowledge", std::vector<std::string>{"save", "search"}));
  EXPECT_EQ(first.use_count(), 1); // released by the registry

  std::vector<std::string> names;
  for (const auto& definition : registry.get_all_definitions()) names.push_back(definition.name);
  // Tool after tool in the map's order, each tool's own list in its order.
  const std::vector<std::string> vireon = {"vireon_health", "vireon_query"};
  const std::vector<std::string> knowledge = {"knowledge_save", "knowledge_search"};
  // Two names from each remaining tool. If the replaced tool were still listed, its query would
  // make five.
  ASSERT_EQ(names.size(), 4u);
  // The order between tools is left open by the map, so the test reads off which one came first
  // and expects the matching list. The order within a tool is fixed in both variants.
  const bool vireon_first = names.front() == "vireon_health";
  const std::vector<std::string> expected =
      vireon_first ? std::vector<std::string>{vireon[0], vireon[1], knowledge[0], knowledge[1]}
                   : std::vector<std::string>{knowledge[0], knowledge[1], vireon[0], vireon[1]};
  EXPECT_EQ(names, expected);
}

} // namespace
} // namespace corvella::engine
