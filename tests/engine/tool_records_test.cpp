// The tool records' JSON forms and the get_tool_status command.

#include <gtest/gtest.h>

#include <memory>

#include "commands/engine_commands.hpp"
#include "engine/tool_status.hpp"
#include "fake_tool.hpp"

namespace corvella::engine {
namespace {

using test::FakeTool;

TEST(ToolRecords, AResultIsWrittenWithItsKeysInOrderAndDataNullWhenAbsent) {
  EXPECT_EQ(to_json_text(ToolResult::succeeded("done").to_json()),
            R"j({"success":true,"content":"done","data":null})j");
  // The data lists "z" before "a" but is written with "a" first: keys inside data come out sorted,
  // while the outer keys keep the order success, content, data.
  const ToolResult with_data{false, "x", Json{{"z", 1}, {"a", Json::array()}}};
  EXPECT_EQ(to_json_text(with_data.to_json()), R"j({"success":false,"content":"x","data":{"a":[],"z":1}})j");
}

TEST(ToolRecords, HealthStatusesAreTaggedByStatusAndReadBack) {
  // Each kind writes just the keys it has: connected the tag alone, disconnected a reason,
  // needs_configuration the list of missing settings.
  const std::vector<std::pair<HealthStatus, std::string>> cases = {
      {HealthStatus::connected(), R"j({"status":"connected"})j"},
      {HealthStatus::disconnected("no route"), R"j({"status":"disconnected","reason":"no route"})j"},
      {HealthStatus::needs_configuration({"host", "password"}),
       R"j({"status":"needs_configuration","missing":["host","password"]})j"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(to_json_text(status.to_json()), text);
    // Reading the text back must give an equal value, so a key renamed on the writing side alone
    // is caught even if the expected text is adjusted.
    auto read = read_json_text<HealthStatus>(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, status);
  }
  // Reading is strict: an unknown tag is an error, and so is a known tag without the key it needs.
  // Neither falls back to a default status.
  EXPECT_FALSE(read_json_text<HealthStatus>(R"j({"status":"asleep"})j"));
  EXPECT_FALSE(read_json_text<HealthStatus>(R"j({"status":"disconnected"})j"));
}

TEST(ToolRecords, AToolStatusIsWrittenInFieldOrderAndReadBack) {
  const ToolStatus status{"vireon",
                          "Vireon PostgreSQL database (local)",
                          HealthStatus::needs_configuration({"host"}),
                          {"vireon_query", "vireon_health"}};
  const std::string text = to_json_text(status.to_json());
  // "status" appears twice on purpose: the outer key holds the health object, whose own tag has
  // the same name.
  EXPECT_EQ(text, R"j({"name":"vireon","description":"Vireon PostgreSQL database (local)",)j"
                  R"j("status":{"status":"needs_configuration","missing":["host"]},)j"
                  R"j("operations":["vireon_query","vireon_health"]})j");
  auto read = read_json_text<ToolStatus>(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, status);
}

class ToolStatusCommand : public ::testing::Test {
 protected:
  // Builds the commands anew for each call because the tools are passed in when the commands are
  // made, and each test brings its own.
  commands::CommandAnswer run(const commands::StatusTools& tools) {
    const auto engine = commands::make_engine_commands(state_, tools);
    return engine.get_tool_status(commands::CommandContext{"get_tool_status", "main"},
                                  commands::ArgReader("get_tool_status", Json::object()));
  }
  // StatusTools takes functions that hand out a tool, not the tools themselves. Each lambda
  // captures a shared pointer, which keeps its tool alive as long as the function exists.
  static commands::StatusTools sources(std::shared_ptr<const Tool> vireon, std::shared_ptr<const Tool> knowledge) {
    return {[vireon] { return vireon; }, [knowledge] { return knowledge; }};
  }
  EngineState state_;
};

TEST_F(ToolStatusCommand, AnswersTheTwoToolsVireonFirst) {
  auto vireon = std::make_shared<FakeTool>("vireon", std::vector<std::string>{"query", "health"},
                                           HealthStatus::needs_configuration({"host", "database"}));
  auto knowledge = std::make_shared<FakeTool>("knowledge", std::vector<std::string>{"save", "search"});
  auto answer = run(sources(vireon, knowledge));
  ASSERT_TRUE(answer) << answer.error().value;
  // The descriptions are not the tools' own, since FakeTool would say "A tool group named vireon."
  // The command supplies these texts. The operations are the full definition names in the tool's
  // order, and missing configuration is reported as a status, not as an error.
  EXPECT_EQ(to_json_text(*answer),
            R"j([{"name":"vireon","description":"Vireon PostgreSQL database (local)",)j"
            R"j("status":{"status":"needs_configuration","missing":["host","database"]},)j"
            R"j("operations":["vireon_query","vireon_health"]},)j"
            R"j({"name":"knowledge","description":"Team knowledge base (Supabase cloud)",)j"
            R"j("status":{"status":"connected"},"operations":["knowledge_save","knowledge_search"]}])j");
}

TEST_F(ToolStatusCommand, AFailingHealthCheckFailsTheCommand) {
  // One side fails in each case. knowledge_checks is how often the knowledge tool is expected to
  // be asked, which shows where the command stopped.
  struct Case {
    AppResult<HealthStatus> vireon;
    AppResult<HealthStatus> knowledge;
    AppError expected;
    int knowledge_checks;
  };
  const std::vector<Case> cases = {
      // The Vireon check runs first; its failure stops the command before the knowledge check.
      {fail(AppError::database("sidecar gone")), HealthStatus::connected(), AppError::database("sidecar gone"), 0},
      {HealthStatus::connected(), fail(AppError::unauthorized()), AppError::unauthorized(), 1},
  };
  for (const auto& c : cases) {
    auto vireon = std::make_shared<FakeTool>("vireon", std::vector<std::string>{"query"}, c.vireon);
    auto knowledge = std::make_shared<FakeTool>("knowledge", std::vector<std::string>{"save"}, c.knowledge);
    auto answer = run(sources(vireon, knowledge));
    ASSERT_FALSE(answer);
    // The tool's error becomes the answer itself. A result already obtained from the other tool is
    // not returned as a partial list.
    EXPECT_EQ(answer.error().value, Json(error_body_text(c.expected)));
    // The Vireon tool is asked exactly once in both cases, so a failed check is not repeated.
    EXPECT_EQ(vireon->health_checks(), 1);
    EXPECT_EQ(knowledge->health_checks(), c.knowledge_checks);
  }
}

TEST_F(ToolStatusCommand, SaysSoWhileTheToolsAreNotBuilt) {
  // Default-made StatusTools provide no tools. The command has to notice this and answer with an
  // error instead of calling into them.
  auto answer = run(commands::StatusTools{});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().value, Json(error_body_text(AppError::internal("get_tool_status is not available yet"))));
}

} // namespace
} // namespace corvella::engine
