// Measures a dictation through the real program in its test mode: from the release of the hold key to
// the last character of a 60-character final text in the fixture's text field, the fake relay
// answering at once, over 50 presses; prints the median and the 95th percentile (budget: 150 ms and
// 300 ms). The program runs signed in against the fake cloud and web platform, with a session bus of
// its own; the test microphone is PulseAudio's.
//
// Run (a development build; not part of ctest):
//   tests/support/own-audio tests/support/own-display env CORVELLA_BIN_DIR=build/bin build/bin/bench_dictation_press

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dictation/program_fakes.hpp"

using namespace corvella;

namespace {

constexpr int kPresses = 50;
constexpr const char* kText = "Die Kontrolle ist am Freitag um neun Uhr in der Praxis Nord.";

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

} // namespace

int main() {
  test::DictationWorld world(kText, false, "bench-dictation");
  if (world.fixture.window() == 0 || !world.person.ready() || !world.ready()) {
    std::fprintf(stderr, "the program did not get ready:\n%s\n", world.program->log().c_str());
    return 1;
  }
  world.person.focus(world.fixture.window());
  world.fixture.lines_until_marker("focused");
  std::vector<double> ms;
  for (int press = 1; press <= kPresses; ++press) {
    const std::string listening = "[DICTATION] state Listening";
    const std::size_t before = world.times_logged(listening);
    world.person.press(XK_Menu);
    if (!test::eventually([&] { return world.times_logged(listening) > before; }, std::chrono::seconds(10))) {
      std::fprintf(stderr, "press %d: not listening\n%s\n", press, world.program->log().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a short phrase's hold
    const auto released = std::chrono::steady_clock::now();
    world.person.release(XK_Menu);
    const auto line = world.fixture.wait_line([&](const std::string& l) { return l == std::string("text ") + kText; },
                                              std::chrono::seconds(10));
    const auto done = std::chrono::steady_clock::now();
    if (!line) {
      std::fprintf(stderr, "press %d: the text did not arrive\n%s\n", press, world.program->log().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(done - released).count());
    const std::string idle = "[DICTATION] state Idle";
    test::eventually([&] { return world.times_logged(idle) >= static_cast<std::size_t>(press); },
                     std::chrono::seconds(10));
    // Each press types into an empty field, so every press types the same text.
    world.fixture.send("clear");
    world.fixture.lines_until_marker("cleared " + std::to_string(press));
  }
  const double median = percentile(ms, 0.5);
  const double p95 = percentile(ms, 0.95);
  std::printf("release to last character of %d characters, %d presses: median %.1f ms, 95th percentile %.1f ms\n", 60,
              kPresses, median, p95);
  std::printf("budget: median <= 150 ms, 95th percentile <= 300 ms: %s\n",
              median <= 150 && p95 <= 300 ? "met" : "NOT met");
  world.control->ask(Json{{"op", "quit"}});
  world.program->wait_exit(std::chrono::seconds(20));
  return 0;
}
