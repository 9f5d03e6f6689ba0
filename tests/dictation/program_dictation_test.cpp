// One real dictation: the program in its test mode (a display, a session bus and a PulseAudio server
// of its own), signed in against the fake cloud and web platform. A person holds the hold key for two
// seconds over the fixture's text field while espeak-ng speaks "Hallo Welt" into the test microphone;
// the fake relay answers "Hallo Welt." only when the frames it got carry speech. The text lands in the
// field, one history save "inserted" reaches the fake, the main page sees the states starting,
// listening, ending and idle, the log holds one press line, and Ctrl+Super+V types the text again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <atspi/atspi.h>

#include "corvella/build_settings.hpp"
#include "dictation_bridge/linux_bridge.hpp"
// Brings Xlib, whose macros (None, Status, True, ...) would otherwise reach the headers above.
#include "dictation/program_fakes.hpp"

namespace corvella {
namespace {

using namespace std::chrono_literals;
using test::count_of;
using test::eventually;

// The text of the first text field in the application `name`, read over AT-SPI; none when not found.
std::optional<std::string> text_of_field(AtspiAccessible* node, int depth = 0) {
  if (node == nullptr || depth > 12) return std::nullopt;
  if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_TEXT) {
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
      gchar* content = atspi_text_get_text(text, 0, -1, nullptr);
      std::optional<std::string> out;
      if (content != nullptr) out = content;
      g_free(content);
      g_object_unref(text);
      return out;
    }
  }
  const gint children = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    auto found = text_of_field(child, depth + 1);
    if (child != nullptr) g_object_unref(child);
    if (found) return found;
  }
  return std::nullopt;
}

std::optional<std::string> read_back(const std::string& application) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  std::optional<std::string> found;
  const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    gchar* name = atspi_accessible_get_name(app, nullptr);
    if (name != nullptr && application == name) found = text_of_field(app);
    g_free(name);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

// Whether the application `name` has a focused text field in an active window, as AT-SPI shows it.
bool text_field_focused(AtspiAccessible* node, int depth = 0) {
  if (node == nullptr || depth > 12) return false;
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool focused = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  if (states != nullptr) g_object_unref(states);
  if (focused && atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_TEXT) return true;
  const gint children = atspi_accessible_get_child_count(node, nullptr);
  bool found = false;
  for (gint i = 0; i < children && !found; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    found = text_field_focused(child, depth + 1);
    if (child != nullptr) g_object_unref(child);
  }
  return found;
}

bool field_focused_in(const std::string& application) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  bool found = false;
  const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    gchar* name = atspi_accessible_get_name(app, nullptr);
    if (name != nullptr && application == name) found = text_field_focused(app);
    g_free(name);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

// Plays `text` spoken by espeak-ng into the default sink (the test microphone's source) and waits.
int speak(const std::string& text) {
  const std::string command = "espeak-ng -v de --stdout '" + text + "' | paplay";
  return std::system(command.c_str());
}

TEST(ProgramDictation, ASpokenPhraseIsTypedIntoTheFocusedFieldAndSaved) {
  if (!ui_driver::have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  test::DictationWorld world("Hallo Welt.", true, "dictation");
  ASSERT_NE(world.fixture.window(), 0u);
  ASSERT_TRUE(world.person.ready());
  ASSERT_TRUE(world.ready()) << world.program->log();
  const Json listen{{"op", "eval"},
                    {"window", "main"},
                    {"script",
                     "window.__states = []; await window.__CORVELLA__.listen('dictation://state', "
                     "(e) => window.__states.push(e.payload.state)); return true;"}};
  ASSERT_EQ(world.control->ask(listen)["value"], true);

  // Whether the indicator window is on the screen. The display has no compositing manager, so the
  // indicator cannot be transparent: it is shown only while it has something to show.
  const auto indicator_visible = [&world] {
    const Json windows = world.control->ask(Json{{"op", "windows"}});
    for (const Json& w : windows.value("value", Json::array()))
      if (w.value("label", "") == "dictation-indicator") return w.value("visible", false);
    return false;
  };
  EXPECT_FALSE(indicator_visible());

  world.person.focus(world.fixture.window());
  world.fixture.lines_until_marker("focused");
  // The person speaks once the indicator shows that dictation listens, and holds the key two seconds.
  const auto pressed = std::chrono::steady_clock::now();
  world.person.press(XK_Menu);
  ASSERT_TRUE(world.logged("[DICTATION] state Listening")) << world.program->log();
  EXPECT_TRUE(eventually(indicator_visible, 10s));
  speak("Hallo Welt");
  std::this_thread::sleep_until(pressed + 2s); // the rest of the two seconds
  world.person.release(XK_Menu);

  const auto typed = world.fixture.wait_line([](const std::string& l) { return l == "text Hallo Welt."; }, 20s);
  EXPECT_TRUE(typed) << world.program->log() << "\nloudest frame " << world.heard();
  // What an assistive technology reads from the field.
  ASSERT_LE(atspi_init(), 1);
  EXPECT_EQ(read_back("keys-fixture"), "Hallo Welt.");
  ASSERT_TRUE(eventually([&] { return world.saves().size() == 1; }, 10s));
  EXPECT_EQ(world.saves()[0].value("outcome", ""), "inserted");

  const Json states = world.control->ask_until(
      Json{{"op", "eval"}, {"window", "main"}, {"script", "return window.__states"}},
      [](const Json& v) { return v.is_array() && !v.empty() && v.back() == "idle"; }, 20s);
  EXPECT_EQ(states["value"], Json::array({"starting", "listening", "ending", "idle"})) << states.dump();
  EXPECT_TRUE(eventually([&] { return !indicator_visible(); }, 10s));
  // The press's line is written once the press has ended, after the page was told "idle".
  ASSERT_TRUE(world.logged("[DICTATION] press {")) << world.program->log();
  EXPECT_EQ(world.times_logged("[DICTATION] press {"), 1u) << world.program->log();
  // Dictation starts before the window loop runs; its indicator is made then, without waiting for the loop.
  EXPECT_EQ(world.times_logged("[DICTATION] indicator window not created"), 0u) << world.program->log();

  // Paste last: the same text once more.
  world.person.press(XK_Control_L);
  world.person.press(XK_Super_L);
  world.person.tap(XK_v);
  world.person.release(XK_Super_L);
  world.person.release(XK_Control_L);
  const auto again = world.fixture.wait_line(
      [](const std::string& l) { return l.rfind("text Hallo Welt.", 0) == 0 && count_of(l, "Hallo Welt.") == 2; }, 20s);
  EXPECT_TRUE(again) << world.program->log();

  EXPECT_TRUE(world.control->ask(Json{{"op", "quit"}}).value("ok", false));
  world.program->wait_exit(20s);
}

// A number field of the press line the log holds, e.g. "mic_open_ms"; none when absent or null.
std::optional<long> press_field(const std::string& log, const std::string& field) {
  const auto line = log.find("[DICTATION] press {");
  if (line == std::string::npos) return std::nullopt;
  const auto at = log.find("\"" + field + "\":", line);
  if (at == std::string::npos) return std::nullopt;
  const char* digits = log.c_str() + at + field.size() + 3;
  if (*digits < '0' || *digits > '9') return std::nullopt;
  return std::strtol(digits, nullptr, 10);
}

// Sends a stopped process on again, also when the test ends early.
struct StoppedForAWhile {
  pid_t pid;
  explicit StoppedForAWhile(pid_t p) : pid(p) { stopped = kill(pid, SIGSTOP) == 0; }
  ~StoppedForAWhile() { kill(pid, SIGCONT); }
  bool stopped = false;
};

// Another application on the accessibility bus stops answering (stopped by a signal). A press opens the
// microphone at once, the questions about the focused field ask only the application in front, which
// still answers, and the text lands in its field.
TEST(ProgramDictation, AStoppedApplicationOnTheAccessibilityBusDelaysNeitherTheMicrophoneNorTheField) {
  if (!ui_driver::have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  // The desktop's settings in memory: the program must not switch its toolkit accessibility on.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  test::DictationWorld world("Hallo Welt.", false, "dictation-stopped");
  test::FixtureApp other("second");
  ASSERT_NE(world.fixture.window(), 0u);
  ASSERT_NE(other.window(), 0u);
  ASSERT_TRUE(world.person.ready());
  ASSERT_TRUE(world.ready()) << world.program->log();
  // Started and switched on, the program has not changed the desktop's setting without being asked.
  {
    auto reader = dictation_bridge::LinuxDictationBridge::create();
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->toolkit_accessibility(), std::optional<bool>(false));
  }
  world.person.focus(world.fixture.window());
  world.fixture.send("focus text");
  world.fixture.lines_until_marker("focused");
  // The field's focus reaches the accessibility bus once the window has the keyboard focus.
  ASSERT_LE(atspi_init(), 1);
  ASSERT_TRUE(eventually([] { return field_focused_in("keys-fixture"); }, 10s));
  // The person's last key before dictating (the hold key's grab hides the focus from the application's
  // toolkit, so the focus is the one seen once the person's input settled), and the person's pause.
  world.person.tap(XK_Shift_L);
  std::this_thread::sleep_for(500ms);

  const StoppedForAWhile frozen(other.pid());
  ASSERT_TRUE(frozen.stopped);
  const auto pressed = std::chrono::steady_clock::now();
  world.person.press(XK_Menu);
  ASSERT_TRUE(world.logged("[DICTATION] state Listening")) << world.program->log();
  // The questions have been answered once the injector is made.
  ASSERT_TRUE(world.logged("[DICTATION] typing into app pid")) << world.program->log();
  std::this_thread::sleep_until(pressed + 1s); // a hold of a second
  world.person.release(XK_Menu);
  EXPECT_TRUE(world.fixture.wait_line([](const std::string& l) { return l == "text Hallo Welt."; }, 20s))
      << world.program->log();
  ASSERT_TRUE(world.logged("[DICTATION] press {")) << world.program->log();

  const std::string log = world.program->log();
  const std::string field = "[DICTATION] typing into app pid " + std::to_string(world.fixture.pid()) +
                            " \u00b7 cursor start of field \u00b7 focus text";
  EXPECT_NE(log.find(field), std::string::npos) << log;
  const auto mic_open = press_field(log, "mic_open_ms");
  ASSERT_TRUE(mic_open) << log;
  EXPECT_LT(*mic_open, 100) << log;

  EXPECT_TRUE(world.control->ask(Json{{"op", "quit"}}).value("ok", false));
  world.program->wait_exit(20s);
  unsetenv("GSETTINGS_BACKEND");
}

} // namespace
} // namespace corvella
