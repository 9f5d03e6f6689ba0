// The cost of the relay's messages in one long dictation, by its number of finals (10,000, 20,000 and
// 50,000, each after its partial, as the relay sends them; every tenth ends a sentence). Two ways:
//   - chain: the parsed messages through the transcript, the controller and the injector (typing into a
//     target that only counts), in committed and in streaming mode;
//   - session: the same messages sent by a relay of the tests' fake WebSocket server on loopback, read by
//     the relay session (frames, JSON, transcript) whose events go through the controller and the
//     injector, committed mode.
// Printed: the CPU time of the thread that does that work, per final, min / median / max over interleaved
// rounds, and how the cost per final at 50,000 compares with the one at 10,000 (1 when the cost is linear
// in the number of finals).
//
// Run: build/bin/bench_dictation_relay_finals [rounds, 3]   (ctest does not run it)

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dictation/logic/controller.hpp"
#include "dictation/relay/relay.hpp"
#include "fakes/fake_websocket_server.hpp"
#include "support/spread.hpp"
#include "util/json.hpp"

using namespace corvella;
using namespace corvella::dictation;

namespace {

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class CountingTarget : public TypingTarget {
 public:
  std::size_t typed = 0;
  std::int32_t frontmost_pid() override { return 1; }
  bool secure_input() override { return false; }
  bool accessibility_trusted() override { return true; }
  void send_backspaces(std::int32_t) override {}
  bool type_text(std::string_view text) override {
    typed += text.size();
    return true;
  }
};

std::string final_word(std::size_t index) {
  return index % 10 == 9 ? "word ." : "word";
}

// The controller recording in `mode`, with an injector behind its Inject commands.
struct Typing {
  CountingTarget target;
  Controller controller;
  Injector injector;

  explicit Typing(TypingMode mode) : injector(target, " ", {}, 1, mode) {
    for (Event event : std::vector<Event>{StartRequested{Choice{Language::De, false}, 3}, TicketGranted{"s"},
                                          RelayStarted{}, TypingModeChosen{mode}})
      controller.on(std::move(event));
  }
  void on(Event event) {
    for (auto& command : controller.on(std::move(event))) {
      if (auto* inject = std::get_if<Inject>(&command)) (void)injector.apply(inject->text);
    }
  }
};

double chain_seconds(std::size_t finals, TypingMode mode) {
  Typing typing(mode);
  Transcript transcript;
  const double start = thread_cpu_seconds();
  for (std::size_t i = 0; i < finals; ++i) {
    for (const RelayMessage& message :
         {RelayMessage{RelayMessage::Kind::Partial, "wor"}, RelayMessage{RelayMessage::Kind::Final, final_word(i)}}) {
      if (auto change = transcript.apply(message))
        typing.on(TranscriptChanged{std::move(*change), transcript.stable().size()});
    }
  }
  return thread_cpu_seconds() - start;
}

double session_seconds(std::size_t finals) {
  testing::FakeWebSocketServer server;
  server.on_connection([finals](testing::FakeWebSocketSession& session) {
    session.send_text(R"({"message":"RecognitionStarted"})");
    for (std::size_t i = 0; i < finals; ++i) {
      session.send_text(R"({"message":"AddPartialTranscript","metadata":{"transcript":"wor"}})");
      session.send_text(Json{{"message", "AddTranscript"}, {"metadata", {{"transcript", final_word(i)}}}}.dump());
    }
    session.send_text(R"({"message":"EndOfTranscript"})");
    session.close(4000);
  });
  server.start();
  Typing typing(TypingMode::Committed);
  OutboundChannel outbound(kQueueFrames);
  outbound.send(Outbound{EndOfStream{}});
  RelayLimits limits;
  limits.drain = std::chrono::minutes(10);
  const double start = thread_cpu_seconds();
  const RelayEnd end = run_relay_session(
      RelayRequest{server.url("/v1/relay"), "s", std::nullopt}, outbound,
      [&](RelayEvent event) {
        if (auto* changed = std::get_if<TranscriptChanged>(&event)) typing.on(std::move(*changed));
      },
      limits);
  const double spent = thread_cpu_seconds() - start;
  server.stop();
  if (!end.is_normal()) {
    std::fprintf(stderr, "the relay session ended as %s\n", std::string(end.name()).c_str());
    std::exit(1);
  }
  return spent;
}

using test::Spread;
using test::spread_of;

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::stoi(argv[1])) : 3;
  const std::vector<std::size_t> counts{10'000, 20'000, 50'000};
  struct Way {
    const char* name;
    std::function<double(std::size_t)> seconds;
    std::vector<std::vector<double>> per_final_us; // by count, one per round
  };
  std::vector<Way> ways{
      {"chain, committed", [](std::size_t n) { return chain_seconds(n, TypingMode::Committed); }, {}},
      {"chain, streaming", [](std::size_t n) { return chain_seconds(n, TypingMode::Streaming); }, {}},
      {"session over the fake relay, committed", session_seconds, {}},
  };
  for (auto& way : ways) way.per_final_us.resize(counts.size());
  for (int round = 0; round < rounds; ++round) {
    for (auto& way : ways) {
      for (std::size_t c = 0; c < counts.size(); ++c) {
        way.per_final_us[c].push_back(way.seconds(counts[c]) * 1e6 / static_cast<double>(counts[c]));
      }
    }
  }
  std::printf("CPU time per final (its partial included), us, min / median / max of %d rounds\n", rounds);
  std::printf("  %-40s %-24s %-24s %-24s %s\n", "", "10,000 finals", "20,000 finals", "50,000 finals",
              "50,000 / 10,000 per final");
  for (const auto& way : ways) {
    std::printf("  %-40s", way.name);
    for (const auto& values : way.per_final_us) {
      const Spread s = spread_of(values);
      std::printf(" %6.2f / %6.2f / %6.2f  ", s.min, s.median, s.max);
    }
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round)
      ratios.push_back(way.per_final_us[2][round] / way.per_final_us[0][round]);
    const Spread r = spread_of(ratios);
    std::printf(" %.2f / %.2f / %.2f\n", r.min, r.median, r.max);
  }
  std::printf("whole CPU time of 50,000 finals (median): ");
  for (const auto& way : ways) std::printf("%s %.2f s; ", way.name, spread_of(way.per_final_us[2]).median * 0.05);
  std::printf("\n");
  return 0;
}
