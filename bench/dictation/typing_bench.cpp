// Typing speed of the Linux dictation bridge: 200 mixed characters (umlauts, emoji) typed into the GTK
// fixture's text field, from the call to the fixture's last text-change line. Runs on an Xvfb of its
// own:  tests/support/own-display build/bin/bench_dictation_typing
// The budget is 250 ms; the figure is printed, and the status is 1 when it is exceeded.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dictation_bridge/linux_bridge.hpp"
#include "dictation_keys/windowed_support.hpp"

int main() {
  using namespace corvella;
  if (!std::getenv("CORVELLA_BIN_DIR")) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    setenv("CORVELLA_BIN_DIR", self.c_str(), 1);
  }
  test::PrivateBus session("DBUS_SESSION_BUS_ADDRESS");
  test::FixtureApp app;
  test::Person person;
  if (!person.ready() || app.window() == 0) {
    std::fprintf(stderr, "typing bench: no display or no fixture\n");
    return 2;
  }
  person.focus(app.window());
  auto bridge = dictation_bridge::LinuxDictationBridge::create();
  if (!bridge) return 2;

  const std::string pieces[] = {"Grüße ", "äöü ", "ß ", "👋 ", "Straße ", "😀 ", "Öl ", "naïve ", "café ", "x"};
  std::string text;
  size_t scalars = 0;
  for (size_t i = 0; scalars < 200; ++i) {
    const std::string& piece = pieces[i % std::size(pieces)];
    for (size_t k = 0; k < piece.size() && scalars < 200; ++scalars) {
      const auto lead = static_cast<unsigned char>(piece[k]);
      const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      text += piece.substr(k, length);
      k += length;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  (*bridge)->type_text(text);
  const auto last = app.wait_exact("text " + text);
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!last) {
    std::fprintf(stderr, "typing bench: the fixture never showed the whole text\n");
    return 2;
  }
  std::printf("typed %zu characters (%zu bytes) in %.1f ms (budget 250 ms)\n", scalars, text.size(), elapsed);
  return elapsed <= 250 ? 0 : 1;
}
