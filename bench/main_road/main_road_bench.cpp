// Measures the program's own overhead per tool round, with the model and the tool answering at once:
//   1. the tool round alone (one call: registry lookup, log lines with fingerprints, the three events,
//      the answer and its result appended), median over 1,000 rounds;
//   2. a whole turn of one tool round (two model calls through the turn loop), median over 1,000 turns.
// Log lines are formatted at the usual info level into a sink that drops them, so terminal output is
// not counted.
//
// Run: build/bin/bench_main_road   (not part of ctest)

#include <memory>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "conversation/tool_round.hpp"
#include "conversation/turn_loop.hpp"
#include "engine/orchestrator.hpp"

using namespace corvella;

namespace {

class InstantTool : public engine::Tool {
 public:
  std::string name() const override { return "fake"; }
  std::string description() const override { return "Answers at once."; }
  std::vector<ToolDefinition> get_definitions() const override {
    return {ToolDefinition{"fake_echo", "Echoes.", Json{{"type", "object"}}}};
  }
  AppResult<engine::ToolResult> execute(std::string_view, Json) const override {
    return engine::ToolResult::succeeded("12 rows: Kunde A, Kunde B, Kunde C");
  }
  AppResult<engine::HealthStatus> health_check() const override { return engine::HealthStatus::connected(); }
};

// Asks for the tool on every other call and ends the turn in between.
class InstantModel : public AiModel {
 public:
  std::string model_id() const override { return "claude-sonnet-4"; }
  std::string display_name() const override { return "Instant"; }
  bool supports_vision() const override { return false; }
  AppResult<ModelResponse> send_message(const std::vector<Message>& messages, const std::vector<ToolDefinition>&,
                                        const std::optional<std::string>&, CancellationToken) const override {
    ModelResponse response;
    if (messages.back().role == Role::User && messages.back().content.at(0).is<ContentBlock::Text>()) {
      response.content = {ContentBlock::text("Ich sehe nach."), tool_use()};
      response.stop_reason = StopReason::ToolUse;
    } else {
      response.content = {ContentBlock::text("Drei Kunden.")};
    }
    return response;
  }
  std::any as_any() const override { return this; }

  static ContentBlock tool_use() {
    return ContentBlock::tool_use("toolu_1", "fake_echo", Json{{"sql", "SELECT name FROM kunden"}, {"limit", 5}});
  }
};

class DroppingSink : public EventSink {
 public:
  void emit(std::string_view, const OrderedJson& payload) override { benchmark::DoNotOptimize(payload); }
};

conversation::ToolRoundServices no_approvals() {
  conversation::ToolRoundServices services;
  services.waiters.write = [](const engine::ToolRegistry&, std::string_view, engine::WriteProposal,
                              engine::ToolResult rehearsal, Json,
                              const engine::StreamingContext&) { return rehearsal; };
  services.waiters.local_action = [](local_actions::Proposal, const engine::StreamingContext&, CancellationToken) {
    return engine::ToolResult::succeeded("ran");
  };
  return services;
}

std::shared_ptr<engine::ToolRegistry> registry() {
  auto tools = std::make_shared<engine::ToolRegistry>();
  tools->register_tool(std::make_shared<InstantTool>());
  return tools;
}

void quiet_logs() {
  static const bool done = [] {
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
    spdlog::set_level(spdlog::level::info);
    return true;
  }();
  (void)done;
}

void BM_ToolRound(benchmark::State& state) {
  quiet_logs();
  const auto tools = registry();
  const auto services = no_approvals();
  DroppingSink sink;
  const engine::StreamingContext context{&sink, "6f1c1c8e-0000-4000-8000-000000000000"};
  const Message answer = Message::assistant({ContentBlock::text("Ich sehe nach."), InstantModel::tool_use()});
  const CancellationToken cancel;
  for (auto _ : state) {
    std::vector<Message> conversation{Message::make(Role::User, {ContentBlock::text("Welche Kunden?")})};
    std::vector<Message> added;
    conversation::handle_tool_response(*tools, services, answer, conversation, added, cancel, context);
    benchmark::DoNotOptimize(added);
  }
}
BENCHMARK(BM_ToolRound)->Iterations(1)->Repetitions(1000)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_TurnWithOneToolRound(benchmark::State& state) {
  quiet_logs();
  auto engine = engine::Orchestrator::with_discoveries(registry(), "");
  engine.register_model(std::make_shared<InstantModel>());
  const auto services = no_approvals();
  DroppingSink sink;
  const engine::StreamingContext context{&sink, "6f1c1c8e-0000-4000-8000-000000000000"};
  for (auto _ : state) {
    std::vector<Message> conversation{Message::make(Role::User, {ContentBlock::text("Welche Kunden?")})};
    auto turn = conversation::process_message(engine, services, "claude-sonnet-4", conversation, context, {});
    benchmark::DoNotOptimize(turn);
  }
}
BENCHMARK(BM_TurnWithOneToolRound)
    ->Iterations(1)
    ->Repetitions(1000)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
