// The engine record, its process-wide slots and the tool calls of an answer.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/engine_state.hpp"
#include "engine/system_prompt.hpp"
#include "fake_tool.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace corvella::engine {
namespace {

using corvella::test::eventually;
using test::FakeTool;

// A backend whose id is all that matters here: it serves as the key under which the engine keeps
// the model. Every message is answered with an empty response.
class FakeModel : public AiModel {
 public:
  explicit FakeModel(std::string id) : id_(std::move(id)) {}
  std::string model_id() const override { return id_; }
  std::string display_name() const override { return id_; }
  bool supports_vision() const override { return false; }
  AppResult<ModelResponse> send_message(const std::vector<Message>&, const std::vector<ToolDefinition>&,
                                        const std::optional<std::string>&, CancellationToken) const override {
    return ModelResponse{};
  }
  // In a const method this is a pointer to const, so an any_cast has to ask for const FakeModel*
  // to succeed.
  std::any as_any() const override { return this; }

 private:
  std::string id_;
};

// The registry is filled while still mutable and handed out as const, so tools cannot be added
// through the returned pointer. Moving each tool in leaves no extra owner behind in the list.
std::shared_ptr<const ToolRegistry> registry_with(std::vector<std::shared_ptr<const Tool>> tools) {
  auto registry = std::make_shared<ToolRegistry>();
  for (auto& tool : tools) registry->register_tool(std::move(tool));
  return registry;
}

TEST(Orchestrator, StartsWithoutModelsAndASecondBackendOfOneIdReplacesTheFirst) {
  auto engine = Orchestrator::with_discoveries(registry_with({}), "");
  EXPECT_TRUE(engine.models().empty());
  corvella::test::LogCapture log;
  auto first = std::make_shared<FakeModel>("claude-sonnet-4");
  auto second = std::make_shared<FakeModel>("claude-sonnet-4");
  engine.register_model(first);
  engine.register_model(second);
  ASSERT_EQ(engine.models().size(), 1u);
  EXPECT_EQ(engine.models().at("claude-sonnet-4"), second);
  // The test's own pointer is the last one left, which shows that the engine let go of the
  // replaced backend.
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_NE(log.text().find("Registering model: claude-sonnet-4"), std::string::npos);
}

TEST(Orchestrator, ThePromptHoldsTheCoreKnowledgeALineBreakAndTheDiscoveries) {
  EXPECT_TRUE(core_knowledge().starts_with("# Core Knowledge (Always Loaded)"));
  // The digest brings its own blank lines and rule. The prompt adds one line break before it and
  // nothing after it, so the closing section must follow directly on the digest's last newline.
  const std::string digest = "\n\n---\n# Learned Knowledge\n- Terminarten live in one table.\n";
  const auto engine = Orchestrator::with_discoveries(registry_with({}), digest);
  const std::string expected_middle = std::string(core_knowledge()) + "\n" + digest + "## Knowledge Loading";
  EXPECT_NE(engine.system_prompt().find(expected_middle), std::string::npos);
  // Some other text comes ahead of the core knowledge in the prompt.
  EXPECT_FALSE(engine.system_prompt().starts_with("# Core Knowledge"));

  // No discoveries: only the line break stands between the core knowledge and the closing section.
  const auto bare = Orchestrator::with_discoveries(registry_with({}), "");
  EXPECT_NE(bare.system_prompt().find(std::string(core_knowledge()) + "\n## Knowledge Loading"), std::string::npos);
}

// Replaces the generated definitions with three fixed ones, two of which have a connection text in
// their description, to give the logged count something to tell apart.
class DescribedTool : public FakeTool {
 public:
  DescribedTool() : FakeTool("vireon") {}
  std::vector<ToolDefinition> get_definitions() const override {
    return {{"vireon_query", "Reads. Connection: host db.example", Json::object()},
            {"vireon_schema", "Lists tables.", Json::object()},
            {"vireon_health", "Connection: host db.example", Json::object()}};
  }
};

TEST(Orchestrator, ToolDefinitionsAreTheRegistrysWithTheirCountsLogged) {
  const auto registry =
      registry_with({std::make_shared<DescribedTool>(),
                     std::make_shared<FakeTool>("local_action", std::vector<std::string>{"propose"})});
  const auto engine = Orchestrator::with_discoveries(registry, "");
  corvella::test::LogCapture log;
  const auto definitions = engine.get_tool_definitions();
  const auto all = registry->get_all_definitions();
  ASSERT_EQ(definitions.size(), all.size());
  // Comparing by index checks the order as well: the engine must pass the registry's list on
  // unsorted and unchanged.
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(definitions[i].name, all[i].name);
    EXPECT_EQ(definitions[i].description, all[i].description);
    EXPECT_EQ(definitions[i].input_schema, all[i].input_schema);
  }
  // The numbers add up from the setup: three definitions from DescribedTool and one from
  // local_action make 4, the query and health descriptions name the connection, which makes 2, and
  // local_action_propose is the 1 local action.
  EXPECT_NE(log.text().find(
                "[TOOLS] 4 definitions sent to the model; 2 carry the connection identity; 1 local action(s) visible"),
            std::string::npos)
      << log.text();
}

TEST(Orchestrator, ToolCallsAreAnAnswersToolUseBlocksInOrder) {
  // Text and tool results yield no calls, so an answer made up of these gives an empty list.
  EXPECT_TRUE(tool_calls({ContentBlock::text("hello"), ContentBlock::tool_result("t0", "done")}).empty());
  const auto calls =
      tool_calls({ContentBlock::text("first"), ContentBlock::tool_use("t1", "vireon_query", Json{{"a", 1}}),
                  ContentBlock::text("between"), ContentBlock::tool_use("t2", "knowledge_search", Json{}),
                  ContentBlock::text("last")});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (ContentBlock::ToolUse{"t1", "vireon_query", Json{{"a", 1}}}));
  EXPECT_EQ(calls[1], (ContentBlock::ToolUse{"t2", "knowledge_search", Json{}}));
}

// Checks that a waiting writer goes ahead of readers who come after it. If such readers were let
// in, a steady run of turns could keep a registration waiting without end.
TEST(EngineSlot, AQueuedWriterHoldsBackALaterReader) {
  EngineState state;
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto record = [&](std::string who) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(who));
  };

  // Held in an optional so that the read guard can be released at a chosen point with reset, while
  // the test goes on.
  auto turn = std::make_optional(state.orchestrator.read());
  auto registration = std::async(std::launch::async, [&] {
    auto engine = state.orchestrator.write();
    record("writer");
    // The engine is created and its model registered under one write guard, so a reader sees
    // either no engine or one with its backend.
    engine->emplace(Orchestrator::with_discoveries(registry_with({}), ""));
    engine->value().register_model(std::make_shared<FakeModel>("claude-sonnet-4"));
  });
  // The writer is queued once a newcomer is turned away although only a reader holds the slot.
  ASSERT_TRUE(eventually([&] { return !state.orchestrator.try_read(); }));

  std::atomic<pid_t> reader_thread{0};
  auto later_turn = std::async(std::launch::async, [&] {
    reader_thread = corvella::test::current_thread_id();
    auto engine = state.orchestrator.read();
    record("reader");
    // True only if the engine exists and holds one model, which means this read came after the
    // write.
    return *engine && (*engine)->models().size() == 1;
  });
  // Without waiting for the reader to block, the empty order checked next would prove nothing: the
  // reader might simply not have started.
  ASSERT_TRUE(eventually([&] { return reader_thread != 0 && corvella::test::thread_is_blocked(reader_thread); }));
  {
    // The guard ends with this block. Held any longer, it would block the record calls of both
    // tasks, and the waits for them below would not return.
    std::lock_guard lock(order_mutex);
    EXPECT_TRUE(order.empty());
  }

  // Lets go of the first read, which admits the writer and then the later reader. Both tasks are
  // awaited before order is compared, so that comparison needs no lock.
  turn.reset();
  registration.get();
  EXPECT_TRUE(later_turn.get()); // the later reader saw the registered backend
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST(TurnTokens, ATurnReplacesItsChatsTokenAndClearsOnlyItsOwn) {
  EngineState state;
  CancellationToken earlier;
  CancellationToken later;
  install_turn_token(state.turn_tokens, "chat-a", earlier);
  install_turn_token(state.turn_tokens, "chat-a", later);
  EXPECT_FALSE(earlier.is_cancelled()); // dropped, not cancelled

  clear_turn_token(state.turn_tokens, "chat-a", earlier); // the earlier turn ends: the later token stays
  {
    // The slot holds an optional map: *held is the optional, **held the map. The read guard ends
    // with the block, before clear_turn_token changes the map.
    auto held = state.turn_tokens.read();
    ASSERT_TRUE(*held);
    ASSERT_TRUE((**held).contains("chat-a"));
    EXPECT_TRUE((**held).at("chat-a").same_as(later));
  }

  // With no chat named, the stop cancels the tokens the slot holds. The earlier token was
  // replaced, is no longer held, and so stays uncancelled.
  cancel_operation(state);
  EXPECT_TRUE(later.is_cancelled());
  EXPECT_FALSE(earlier.is_cancelled());
  EXPECT_TRUE((**state.turn_tokens.read()).contains("chat-a")); // cancelling leaves the token in place

  // This time the token passed is the one held for the chat, so the entry goes. The call further
  // up named the same chat with another token and changed nothing.
  clear_turn_token(state.turn_tokens, "chat-a", later);
  EXPECT_FALSE((**state.turn_tokens.read()).contains("chat-a"));
}

TEST(TurnTokens, StopInOneChatLeavesTheTurnAndTheApprovalsOfAnotherChat) {
  EngineState state;
  CancellationToken turn_a;
  CancellationToken turn_b;
  install_turn_token(state.turn_tokens, "chat-a", turn_a);
  install_turn_token(state.turn_tokens, "chat-b", turn_b);
  // The second argument ties a request to its chat. The stop below goes by it to choose which
  // requests to withdraw.
  auto write_a = state.write_approvals.register_request("w-a", "chat-a");
  auto write_b = state.write_approvals.register_request("w-b", "chat-b");
  auto action_b = state.local_action_approvals.register_request("l-b", "chat-b");

  cancel_operation(state, std::string("chat-a"));

  EXPECT_TRUE(turn_a.is_cancelled());
  EXPECT_FALSE(turn_b.is_cancelled());
  EXPECT_EQ(write_a.receive_for(std::chrono::seconds(1)), Decision::withdrawal());
  // Chat B's requests still wait and can still be answered.
  ASSERT_TRUE(state.write_approvals.resolve("w-b", Decision::approved("org-1")));
  // The local action broker must respect the chat as well: had the stop emptied it, this answer
  // would be refused as unknown.
  ASSERT_TRUE(state.local_action_approvals.resolve("l-b", Decision::denied(std::nullopt)));
  EXPECT_EQ(write_b.receive_for(std::chrono::seconds(1)), Decision::approved("org-1"));
  EXPECT_EQ(action_b.receive_for(std::chrono::seconds(1)), Decision::denied(std::nullopt));
}

} // namespace
} // namespace corvella::engine
