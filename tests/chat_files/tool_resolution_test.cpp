// The model's operation names reach this subsystem's tools through the engine's real registry, beside
// a stand-in for the local-action tool (registered as "local_action").

#include <gtest/gtest.h>

#include "chat_files/file_action_tool.hpp"
#include "engine/fake_tool.hpp"
#include "engine/tool_registry.hpp"
#include "fakes/fake_web_platform.hpp"
#include "knowledge/knowledge_state.hpp"
#include "knowledge/knowledge_tool.hpp"

namespace corvella {
namespace {

TEST(ToolResolution, OperationNamesFindTheirToolsAndTheRest) {
  testing::FakeWebPlatform web;
  web.answer_tools(200, R"({"success":true,"result":{"title":"Backup"}})");
  knowledge::SharedKnowledgeState state;
  state.select_organization(knowledge::Organization{"org-1", "Praxis", "praxis", {}}, knowledge::UserRole::Viewer);
  knowledge::KnowledgeAccess access;
  access.stored_token = []() -> AppResult<std::optional<std::string>> { return std::optional<std::string>("tok"); };
  access.current_organization_id = [&] { return state.current_organization_id(); };
  access.web_api = [&](std::string_view path) { return web.base_url() + "/api/" + std::string(path); };

  chat_files::FileRefTable table;
  // The test keeps its own pointer so that it can read the recorded calls after the registry has
  // run the tool.
  const auto local_action =
      std::make_shared<engine::test::FakeTool>("local_action", std::vector<std::string>{"list", "preview", "propose"});
  engine::ToolRegistry registry;
  registry.register_tool(local_action);
  registry.register_tool(std::make_shared<knowledge::KnowledgeTool>(access));
  registry.register_tool(
      std::make_shared<chat_files::FileActionTool>(history::ChatStore(SignedInAccess{}), table, [] { return false; }));

  struct Case {
    std::string name;
    std::string tool;
    std::string operation;
  };
  // Tool names contain underscores themselves, so cutting at the first one would be wrong:
  // "local_action_propose" must give "local_action" and "propose".
  const Case cases[] = {{"local_action_propose", "local_action", "propose"},
                        {"knowledge_save", "knowledge", "save"},
                        {"knowledge_search", "knowledge", "search"},
                        {"file_action_list", "file_action", "list"},
                        {"file_action_propose", "file_action", "propose"}};
  for (const auto& c : cases) {
    const auto parsed = registry.parse_operation_name(c.name);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed.value(), (engine::OperationName{c.tool, c.operation})) << c.name;
  }
  // A tool's name without an operation is not a valid operation name.
  EXPECT_FALSE(registry.parse_operation_name("knowledge"));

  // Through the registry the short name reaches the platform under the full one.
  auto saved = registry.execute_in_chat("knowledge_save", Json{{"title", "Backup"}, {"content", "x"}}, "chat-1");
  ASSERT_TRUE(saved) << saved.error();
  // The fake answer has neither scope nor chunks, hence "personal" and no count.
  EXPECT_EQ(saved.value().content, "Saved 'Backup' to personal knowledge base.");
  ASSERT_EQ(web.tools_requests().size(), 1u);
  EXPECT_NE(web.tools_requests()[0].body.find(R"("tool_name":"knowledge_save")"), std::string::npos);

  auto proposed = registry.execute_in_chat("local_action_propose", Json{{"recipe_id", "r"}}, "chat-1");
  ASSERT_TRUE(proposed);
  // Guards the index below, which would be out of range if the call had gone elsewhere.
  ASSERT_FALSE(local_action->calls().empty());
  EXPECT_EQ(local_action->calls()[0].operation, "propose");
  // The entry records which method was used and the chat id, so the registry must have passed on
  // both.
  EXPECT_EQ(local_action->calls()[0].entry, "in_chat:chat-1");
}

} // namespace
} // namespace corvella
