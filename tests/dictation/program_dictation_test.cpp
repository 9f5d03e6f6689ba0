// One real dictation: the program in its test mode (a display, a session bus and a PulseAudio server
// of its own), signed in against the fake cloud and web platform. A person holds the hold key for two
// seconds over the fixture's text field while espeak-ng speaks "Hallo Welt" into the test microphone;
// the fake relay answers "Hallo Welt." only when the frames it got carry speech. The text lands in the
// field, one history save "inserted" reaches the fake, the main page sees the states starting,
// listening, ending and idle, the log holds one press line, and Ctrl+Super+V types the text again.
// Further presses: paste last and the hands-free Escape twice each with a person's timing, the front
// application stopped for a second while its text is typed, and the indicator under a compositing
// manager that starts and stops while the program runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <atspi/atspi.h>

#include "corvella/build_settings.hpp"
#include "dictation_bridge/linux_bridge.hpp"
// Brings Xlib, whose macros (None, Status, True, ...) would otherwise reach the headers above.
#include "dictation/program_fakes.hpp"
#include "dictation_keys/window_manager.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>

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

// The fixture's line for a field that holds `text` (its new lines written as \n).
std::string text_line(const std::string& text) {
  std::string line = "text ";
  for (const char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  return line;
}

// A press line's outcome, as the log holds it: "inserted", "kept", "not_typed" or null.
std::vector<std::string> press_outcomes(const std::string& log) {
  std::vector<std::string> out;
  for (auto at = log.find("[DICTATION] press {"); at != std::string::npos;
       at = log.find("[DICTATION] press {", at + 1)) {
    const auto end = log.find('\n', at);
    const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const auto field = line.find("\"outcome\":");
    if (field == std::string::npos) continue;
    const auto value = line.substr(field + 10);
    out.push_back(value.rfind("null", 0) == 0 ? "null" : value.substr(1, value.find('"', 1) - 1));
  }
  return out;
}

// The hold key held `held` by the person, the program's states seen: listening, then idle again.
void dictate(test::DictationWorld& world, std::chrono::milliseconds held) {
  const std::size_t before = world.times_logged("[DICTATION] state Listening");
  const auto pressed = std::chrono::steady_clock::now();
  world.person.press(XK_Menu);
  EXPECT_TRUE(eventually([&] { return world.times_logged("[DICTATION] state Listening") > before; }, 20s))
      << world.program->log();
  std::this_thread::sleep_until(pressed + held); // the rest of the person's hold
  world.person.release(XK_Menu);
}

// Ctrl+Super+V with a person's timing: V held 80 ms, Ctrl and Super let go 150 ms after it.
void paste_last_as_a_person(test::Person& person) {
  person.press(XK_Control_L);
  person.press(XK_Super_L);
  person.press(XK_v);
  std::this_thread::sleep_for(80ms); // the person holds V
  person.release(XK_v);
  std::this_thread::sleep_for(150ms); // and the other two a moment longer
  person.release(XK_Super_L);
  person.release(XK_Control_L);
}

// Paste last and the hands-free Escape in the real program, with a person's timing: the last text is
// typed again on each of two pastes, and each of two hands-free dictations is cancelled by its Escape,
// which no application sees, and nothing is typed for either.
TEST(ProgramDictation, PasteLastAndTheHandsFreeEscapeWorkTwiceInARowWithAPersonsTiming) {
  if (!ui_driver::have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  test::DictationWorld world("Hallo Welt.", false, "dictation-person");
  ASSERT_NE(world.fixture.window(), 0u);
  ASSERT_TRUE(world.person.ready());
  ASSERT_TRUE(world.ready()) << world.program->log();
  world.person.focus(world.fixture.window());
  world.fixture.send("focus text");
  world.fixture.lines_until_marker("focused");

  dictate(world, 800ms);
  ASSERT_TRUE(world.fixture.wait_line([](const std::string& l) { return l == "text Hallo Welt."; }, 20s))
      << world.program->log();
  ASSERT_TRUE(eventually([&] { return world.times_logged("[DICTATION] press {") == 1; }, 10s));

  for (std::size_t paste = 2; paste <= 3; ++paste) {
    SCOPED_TRACE(paste);
    paste_last_as_a_person(world.person);
    EXPECT_TRUE(world.fixture.wait_line(
        [paste](const std::string& l) { return l.rfind("text ", 0) == 0 && count_of(l, "Hallo Welt.") == paste; }, 20s))
        << world.program->log();
    EXPECT_EQ(world.times_logged("[DICTATION] paste last not typed"), 0u) << world.program->log();
  }
  EXPECT_EQ(world.times_logged("[DICTATION] paste last ("), 2u) << world.program->log();

  for (std::size_t cancel = 1; cancel <= 2; ++cancel) {
    SCOPED_TRACE(cancel);
    const std::size_t listening = world.times_logged("[DICTATION] state Listening");
    world.person.press(XK_Menu);
    ASSERT_TRUE(eventually([&] { return world.times_logged("[DICTATION] state Listening") > listening; }, 20s))
        << world.program->log();
    world.person.tap(XK_space);
    // Hands-free: the dictation goes on without the key until the person's Escape.
    ASSERT_TRUE(eventually([&] { return world.times_logged("[DICTATION] Fn HandsFree") == cancel; }, 20s))
        << world.program->log();
    world.person.release(XK_Menu);
    std::this_thread::sleep_for(250ms); // the person's hand goes from the keys to Escape
    world.person.press(XK_Escape);
    std::this_thread::sleep_for(80ms); // the person holds Escape
    world.person.release(XK_Escape);
    EXPECT_TRUE(eventually([&] { return world.times_logged("[DICTATION] Fn Cancel") == cancel; }, 20s))
        << world.program->log();
    // The cancelled press's line: nothing typed.
    ASSERT_TRUE(eventually([&] { return press_outcomes(world.program->log()).size() == 1 + cancel; }, 20s))
        << world.program->log();
    EXPECT_NE(press_outcomes(world.program->log()).back(), "inserted") << world.program->log();
  }
  const std::vector<std::string> lines = world.fixture.lines_until_marker("end");
  for (const std::string& line : lines) {
    EXPECT_NE(line, "key press Escape");
    EXPECT_EQ(line.rfind("text ", 0), std::string::npos) << "typed after a cancel: " << line;
  }
  // Only the first dictation was saved.
  EXPECT_EQ(world.saves().size(), 1u);

  EXPECT_TRUE(world.control->ask(Json{{"op", "quit"}}).value("ok", false));
  world.program->wait_exit(20s);
}

// More than 40 distinct characters, with letters the US layout has not (borrowed key codes).
constexpr const char* kLongSentence = "Größe: Äpfel, Öl & Übermaß für 12,50 € – Quiz? Jagd! (Vox) #7 @web; zäh λ✓";

// The application in front is stopped for a second just as the press ends, while its text is typed.
// Either the whole text reaches it once it goes on and the press is saved and logged "inserted", or
// the press is saved and logged "not_typed": never "inserted" for text that did not arrive whole.
TEST(ProgramDictation, AFrontApplicationStoppedForASecondGetsTheWholeTextOrThePressIsSavedNotTyped) {
  if (!ui_driver::have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  test::DictationWorld world(kLongSentence, false, "dictation-front-stopped");
  ASSERT_NE(world.fixture.window(), 0u);
  ASSERT_TRUE(world.person.ready());
  ASSERT_TRUE(world.ready()) << world.program->log();
  world.person.focus(world.fixture.window());
  world.fixture.send("focus text");
  world.fixture.lines_until_marker("focused");

  const auto pressed = std::chrono::steady_clock::now();
  world.person.press(XK_Menu);
  ASSERT_TRUE(world.logged("[DICTATION] state Listening")) << world.program->log();
  ASSERT_TRUE(world.logged("[DICTATION] typing into app pid")) << world.program->log();
  std::this_thread::sleep_until(pressed + 800ms); // the person's hold
  {
    const StoppedForAWhile frozen(world.fixture.pid());
    ASSERT_TRUE(frozen.stopped);
    world.person.release(XK_Menu);
    // The text goes out while the application is stopped.
    ASSERT_TRUE(world.logged("[DICTATION] state Ending")) << world.program->log();
    std::this_thread::sleep_for(1s); // the application stays stopped for a second
  }
  ASSERT_TRUE(eventually([&] { return world.saves().size() == 1; }, 30s)) << world.program->log();
  ASSERT_TRUE(world.logged("[DICTATION] press {", 20s)) << world.program->log();
  const std::string outcome = world.saves()[0].value("outcome", "");
  EXPECT_EQ(press_outcomes(world.program->log()), std::vector<std::string>{outcome}) << world.program->log();
  if (outcome == "inserted") {
    EXPECT_TRUE(world.fixture.wait_line([](const std::string& l) { return l == text_line(kLongSentence); }, 20s))
        << world.program->log();
  } else {
    EXPECT_EQ(outcome, "not_typed") << world.program->log();
  }
  std::cout << "saved as " << outcome << '\n';

  EXPECT_TRUE(world.control->ask(Json{{"op", "quit"}}).value("ok", false));
  world.program->wait_exit(20s);
}

// Whether the keymap has a key for `sym`: a borrowed code still carries it.
bool keymap_has(KeySym sym) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const bool has = XKeysymToKeycode(display, sym) != 0;
  XCloseDisplay(display);
  return has;
}

// The keymap changes the X server announces to every client (MappingNotify of the keyboard), each with
// the run of key codes it changed.
class KeymapChanges {
 public:
  // A core client: with the keyboard extension Xlib would take the changes in without a MappingNotify.
  KeymapChanges() : display_(core_display()) {}
  KeymapChanges(const KeymapChanges&) = delete;
  KeymapChanges& operator=(const KeymapChanges&) = delete;
  ~KeymapChanges() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  struct Change {
    int first = 0;
    int count = 0;
  };
  // The changes announced since the last call, in the order they were made.
  std::vector<Change> since_last() {
    std::vector<Change> changes;
    if (display_ == nullptr) return changes;
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify && event.xmapping.request == MappingKeyboard)
        changes.push_back(Change{event.xmapping.first_keycode, event.xmapping.count});
    }
    return changes;
  }
  bool connected() const { return display_ != nullptr; }

 private:
  static Display* core_display() {
    XkbIgnoreExtension(True);
    Display* display = XOpenDisplay(nullptr);
    XkbIgnoreExtension(False);
    return display;
  }
  Display* display_;
};

// A dictation's keymap changes split into those that lend spare codes their characters and those that
// empty them again. Each code of such a dictation (a few characters new to the layout, spare codes
// enough for all) changes twice: the first change that names it lends it, the next one gives it back.
// Told apart so by the codes they name, not by when the test reads them: the codes go back only a
// moment after the typing, and a busy machine can hold the test up for longer than that.
struct LentAndGivenBack {
  int lending = 0;
  int giving_back = 0;
};
LentAndGivenBack lent_and_given_back(const std::vector<KeymapChanges::Change>& changes) {
  LentAndGivenBack out;
  std::map<int, int> named;
  for (const auto& change : changes) {
    const bool first_time = named[change.first]++ == 0;
    ++(first_time ? out.lending : out.giving_back);
  }
  return out;
}

// Under openbox with the German layout, a dictation of more than 40 distinct characters (with two the
// layout has not) arrives exactly and is saved "inserted"; the window manager frames a new window
// within a second right after the press, and again once the borrowed key codes are given back.
TEST(ProgramDictation, UnderOpenboxTheManagerIsIdleWithinASecondAfterADictation) {
  if (!ui_driver::have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  test::WindowManager wm;
  ASSERT_TRUE(wm.running());
  ASSERT_EQ(std::system("setxkbmap de"), 0);
  test::DictationWorld world(kLongSentence, false, "dictation-openbox");
  ASSERT_NE(world.fixture.window(), 0u);
  ASSERT_TRUE(wm.shown(world.fixture.window()));
  ASSERT_TRUE(world.person.ready());
  ASSERT_TRUE(world.ready()) << world.program->log();
  world.person.focus(world.fixture.window());
  world.fixture.send("focus text");
  world.fixture.lines_until_marker("focused");
  KeymapChanges changes;
  ASSERT_TRUE(changes.connected());
  // The first key of the test's input device since the layout was set gives the keyboard that device's
  // map (the server announces the whole map once); the person's key before dictating.
  world.person.tap(XK_Shift_L);
  (void)changes.since_last();

  dictate(world, 800ms);
  EXPECT_TRUE(world.fixture.wait_line([](const std::string& l) { return l == text_line(kLongSentence); }, 20s))
      << world.program->log();
  ASSERT_TRUE(eventually([&] { return world.saves().size() == 1; }, 20s)) << world.program->log();
  EXPECT_EQ(world.saves()[0].value("outcome", ""), "inserted");
  EXPECT_TRUE(wm.frames_a_window_within(1s));
  // The codes borrowed for λ and ✓ go back after the typing's quiet time.
  EXPECT_TRUE(eventually([] { return !keymap_has(XK_Greek_lamda) && !keymap_has(0x1002713); }, 10s));
  EXPECT_TRUE(wm.frames_a_window_within(1s));
  const LentAndGivenBack press = lent_and_given_back(changes.since_last());
  std::cout << "keymap changes of the press: " << press.lending << " for its typing, " << press.giving_back
            << " giving the codes back\n";
  // One change for each run of neighbouring spare codes, both ways.
  EXPECT_GE(press.lending, 1);
  EXPECT_LE(press.lending, 2);
  EXPECT_EQ(press.giving_back, press.lending);

  EXPECT_TRUE(world.control->ask(Json{{"op", "quit"}}).value("ok", false));
  world.program->wait_exit(20s);
}

// A compositing manager (xcompmgr) on the test's display while this lives.
class Compositor {
 public:
  Compositor() {
    pid_ = fork();
    if (pid_ == 0) {
      execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  ~Compositor() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The indicator window as the program lists it: its place, size and whether it is shown.
Json indicator_window(ui_driver::Control& control) {
  for (const Json& w : control.ask(Json{{"op", "windows"}}).value("value", Json::array()))
    if (w.value("label", "") == "dictation-indicator") return w;
  return Json::object();
}

// The page of the indicator shows `mode` ("listening", "idle", ...).
bool indicator_mode_is(ui_driver::Control& control, const std::string& mode) {
  return control.until_true(
      Json{{"op", "eval"},
           {"window", "dictation-indicator"},
           {"script", "return document.querySelector('.indicator')?.dataset.mode === '" + mode + "'"}},
      20s);
}

// The screen where the indicator lies, as a person sees it: kept as `name` in the run folder's ui/,
// and the share of its pixels that are black (a window whose transparent pixels nobody blends).
double black_share_of_indicator(const Json& window, const std::string& name) {
  const int x = window.value("x", 0), y = window.value("y", 0);
  const int width = window.value("width", 0), height = window.value("height", 0);
  if (width <= 0 || height <= 0) return 1;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  long black = 0;
  const bool read = image != nullptr;
  if (read) {
    for (int row = 0; row < height; ++row)
      for (int column = 0; column < width; ++column)
        if ((XGetPixel(image, column, row) & 0xFFFFFF) == 0) ++black;
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  const std::filesystem::path folder = ui_driver::run_dir() / "ui";
  std::filesystem::create_directories(folder);
  const std::string command = "import -window root -crop " + std::to_string(width) + "x" + std::to_string(height) +
                              "+" + std::to_string(x) + "+" + std::to_string(y) + " '" + (folder / name).string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read ? static_cast<double>(black) / (width * height) : 1;
}

// The depth of the X window shown at the indicator's place: 32 when it has an alpha channel for a
// compositing manager to blend, 24 when it is drawn opaque; 0 when none is shown there.
int depth_at_indicator(const Json& window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  int depth = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.x == window.value("x", -1) &&
          a.y == window.value("y", -1) && a.width == window.value("width", -1) &&
          a.height == window.value("height", -1))
        depth = a.depth;
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return depth;
}

// A compositing manager that starts after the program: the indicator is blended from then on and is
// seen while the person dictates; one that stops while the program runs: the indicator is drawn opaque,
// hidden while idle, and seen without a black box while the person dictates. Keeps
// indicator-composited-listening.png and indicator-opaque-listening.png in the run folder's ui/.
TEST(ProgramDictation, TheIndicatorFollowsACompositingManagerThatStartsAndStopsWhileTheProgramRuns) {
  if (!ui_driver::have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  test::DictationWorld world("Hallo Welt.", false, "dictation-compositor");
  ASSERT_NE(world.fixture.window(), 0u);
  ASSERT_TRUE(world.person.ready());
  ASSERT_TRUE(world.ready()) << world.program->log();
  ASSERT_TRUE(indicator_mode_is(*world.control, "idle")) << world.program->log();
  // Started without a compositing manager: drawn opaque, so hidden while idle.
  EXPECT_TRUE(world.logged("[SHELL] no compositing manager: the window dictation-indicator is drawn opaque"));
  EXPECT_FALSE(indicator_window(*world.control).value("visible", true));
  world.person.focus(world.fixture.window());
  world.fixture.send("focus text");
  world.fixture.lines_until_marker("focused");

  const auto dictate_and_look = [&world](const std::string& picture, std::size_t saved, int depth) {
    const auto pressed = std::chrono::steady_clock::now();
    world.person.press(XK_Menu);
    EXPECT_TRUE(indicator_mode_is(*world.control, "listening")) << world.program->log();
    EXPECT_TRUE(eventually([&] { return indicator_window(*world.control).value("visible", false); }, 10s));
    // The page has drawn its bars once the window is on the screen.
    EXPECT_TRUE(world.control->until_true(
        Json{
            {"op", "eval"},
            {"window", "dictation-indicator"},
            {"script", "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true"}},
        10s));
    EXPECT_EQ(depth_at_indicator(indicator_window(*world.control)), depth) << picture;
    const double black = black_share_of_indicator(indicator_window(*world.control), picture);
    EXPECT_LT(black, 0.5) << picture;
    std::this_thread::sleep_until(pressed + 1200ms); // the rest of the person's hold
    world.person.release(XK_Menu);
    EXPECT_TRUE(eventually([&] { return world.saves().size() == saved; }, 20s)) << world.program->log();
    EXPECT_TRUE(indicator_mode_is(*world.control, "idle"));
  };

  Compositor compositor;
  EXPECT_TRUE(world.logged("[SHELL] compositing manager started: the window dictation-indicator follows", 20s))
      << world.program->log();
  // Blended, the idle indicator is transparent and stays on the screen.
  EXPECT_TRUE(eventually([&] { return indicator_window(*world.control).value("visible", false); }, 10s));
  dictate_and_look("indicator-composited-listening.png", 1, 32);
  EXPECT_TRUE(indicator_window(*world.control).value("visible", false));

  compositor.stop();
  EXPECT_TRUE(world.logged("[SHELL] compositing manager stopped: the window dictation-indicator follows", 20s))
      << world.program->log();
  EXPECT_TRUE(eventually([&] { return !indicator_window(*world.control).value("visible", true); }, 10s));
  dictate_and_look("indicator-opaque-listening.png", 2, 24);
  EXPECT_TRUE(eventually([&] { return !indicator_window(*world.control).value("visible", true); }, 10s));

  EXPECT_TRUE(world.control->ask(Json{{"op", "quit"}}).value("ok", false));
  world.program->wait_exit(20s);
}

} // namespace
} // namespace corvella
