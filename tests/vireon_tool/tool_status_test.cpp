// get_tool_status with the Vireon tool: its health and its operations stand first in the answer.

#include <gtest/gtest.h>

#include "commands/engine_commands.hpp"
#include "vireon/vireon_tool.hpp"

namespace corvella::vireon {
namespace {

// A knowledge tool that is always connected and offers one operation.
class ConnectedTool final : public engine::Tool {
 public:
  std::string name() const override { return "knowledge"; }
  std::string description() const override { return "knowledge"; }
  // The single definition has an empty description and an empty JSON object as its schema.
  std::vector<ToolDefinition> get_definitions() const override { return {{"knowledge_save", "", Json::object()}}; }
  AppResult<engine::ToolResult> execute(std::string_view, Json) const override {
    return engine::ToolResult::succeeded("");
  }
  AppResult<engine::HealthStatus> health_check() const override { return engine::HealthStatus::connected(); }
};

TEST(VireonToolStatus, TheToolIsReportedWithItsHealthAndOperations) {
  engine::EngineState state;
  // Built without any settings, which is why the expected health below is needs_configuration with
  // all four connection fields missing.
  auto vireon = std::make_shared<VireonTool>();
  auto knowledge = std::make_shared<ConnectedTool>();
  // Each lambda captures its shared_ptr by value, so the tools live as long as the callbacks do;
  // the return type converts them to pointers to const.
  const auto commands = commands::make_engine_commands(
      state, commands::StatusTools{[vireon] { return std::shared_ptr<const engine::Tool>(vireon); },
                                   [knowledge] { return std::shared_ptr<const engine::Tool>(knowledge); }});
  auto answer = commands.get_tool_status(commands::CommandContext{"get_tool_status", "main"},
                                         commands::ArgReader("get_tool_status", Json::object()));
  // Stops the test on a failed answer, because the lines below dereference it.
  ASSERT_TRUE(answer) << answer.error().value;
  const auto& first = (*answer)[0];
  EXPECT_EQ(first["name"], "vireon");
  // The order of the missing fields is part of the expectation, since JSON arrays compare element
  // by element.
  EXPECT_EQ(first["status"],
            (OrderedJson{{"status", "needs_configuration"},
                         {"missing", OrderedJson::array({"host", "database", "username", "password"})}}));
  // A wrong count ends the test here, so the first operation is read only from a list of 13.
  ASSERT_EQ(first["operations"].size(), 13u);
  EXPECT_EQ(first["operations"][0], "vireon_test_connection");
  EXPECT_EQ((*answer)[1]["name"], "knowledge");
}

} // namespace
} // namespace corvella::vireon
