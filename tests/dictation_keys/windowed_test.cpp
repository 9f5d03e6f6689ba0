// The Linux bridge on a real X server (an Xvfb of the test's own, a D-Bus session of its own for AT-SPI): a person
// types through XTest into the GTK fixture while the key monitor runs, and the fixture's log shows
// what reached it.

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "dictation/keys/key_monitor.hpp"
#include "dictation/logic/inject.hpp"
#include "dictation_bridge/linux_bridge.hpp"
#include "support/wait.hpp"
#include "windowed_support.hpp"

namespace corvella::dictation {
namespace {

using dictation_bridge::LinuxDictationBridge;
using test::FixtureApp;
using test::Person;

std::string name(std::optional<Action> action) {
  return action ? std::string(action_name(*action)) : "none";
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class KeysOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(person.ready());
    ASSERT_NE(app.window(), 0u);
    person.focus(app.window());
    auto made = LinuxDictationBridge::create();
    ASSERT_TRUE(made);
    bridge = std::move(*made);
    ASSERT_TRUE(start_monitor(*bridge, actions.sender()));
  }
  // The hold key goes down and the monitor has seen it (and armed the Space grab).
  void hold() {
    person.press(XK_Menu);
    ASSERT_EQ(name(actions.next()), "Start");
    ASSERT_TRUE(test::eventually([&] { return bridge->grab_in_force(kKeySpace); }));
  }

  // AT-SPI's bus is started from the session bus, which the fixture and the bridge must share.
  test::PrivateBus session{"DBUS_SESSION_BUS_ADDRESS"};
  FixtureApp app;
  Person person;
  test::ForwardedActions actions;
  std::unique_ptr<LinuxDictationBridge> bridge;
};

TEST(HoldKey, AModifierIsRefused) {
  for (const char* key : {"Shift_L", "Control_R", "Super_L", "Alt_L", "ISO_Level3_Shift", "NoSuchKey"}) {
    EXPECT_FALSE(LinuxDictationBridge::create(key)) << key;
  }
  EXPECT_TRUE(LinuxDictationBridge::create("F13"));
}

TEST_F(KeysOnX, HoldLongStopsHoldShortIsTooShort) {
  hold();
  std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the person holds the key
  person.release(XK_Menu);
  EXPECT_EQ(name(actions.next()), "Stop");
  person.press(XK_Menu);
  EXPECT_EQ(name(actions.next()), "Start");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  person.release(XK_Menu);
  EXPECT_EQ(name(actions.next()), "TooShort");
  // Neither the hold key's press nor its release reached the application.
  const auto lines = app.lines_until_marker("end");
  EXPECT_FALSE(contains(lines, "key press Menu"));
  EXPECT_FALSE(contains(lines, "key release Menu"));
}

TEST_F(KeysOnX, HoldAndSpaceIsHandsFreeWithoutASpace) {
  hold();
  person.tap(XK_space);
  EXPECT_EQ(name(actions.next()), "HandsFree");
  person.release(XK_Menu);
  person.tap(XK_z);
  ASSERT_TRUE(app.wait_exact("text z"));
  const auto lines = app.lines_until_marker("end");
  EXPECT_FALSE(contains(lines, "key press space"));
  EXPECT_TRUE(actions.pending().empty());
}

TEST_F(KeysOnX, HoldAndALetterCancelsAndTheLetterIsTyped) {
  hold();
  person.tap(XK_a);
  EXPECT_EQ(name(actions.next()), "Cancel");
  ASSERT_TRUE(app.wait_exact("text a"));
  person.release(XK_Menu);
  EXPECT_FALSE(app.lines_until_marker("end").empty());
  EXPECT_TRUE(actions.pending().empty());
}

TEST_F(KeysOnX, EscapeIsSwallowedOnlyHandsFree) {
  person.tap(XK_Escape);
  ASSERT_TRUE(app.wait_exact("key press Escape"));
  hold();
  person.tap(XK_space);
  EXPECT_EQ(name(actions.next()), "HandsFree");
  person.release(XK_Menu);
  ASSERT_TRUE(test::eventually([&] { return bridge->grab_in_force(kKeyEscape); }));
  person.tap(XK_Escape);
  EXPECT_EQ(name(actions.next()), "Cancel");
  EXPECT_FALSE(contains(app.lines_until_marker("swallowed"), "key press Escape"));
  ASSERT_TRUE(test::eventually([&] { return !bridge->grab_in_force(kKeyEscape); }));
  person.tap(XK_Escape);
  EXPECT_TRUE(app.wait_exact("key press Escape"));
}

TEST_F(KeysOnX, PasteLastOnlyWhenReady) {
  person.press(XK_Control_L);
  person.press(XK_Super_L);
  person.tap(XK_v);
  ASSERT_TRUE(app.wait_exact("key press v"));
  person.release(XK_Super_L);
  person.release(XK_Control_L);

  set_paste_ready(true);
  person.press(XK_Control_L);
  person.press(XK_Super_L);
  ASSERT_TRUE(test::eventually([&] { return bridge->grab_in_force(kKeyV); }));
  person.tap(XK_v);
  EXPECT_EQ(name(actions.next()), "PasteLast");
  person.release(XK_Super_L);
  person.release(XK_Control_L);
  EXPECT_FALSE(contains(app.lines_until_marker("ready"), "key press v"));
}

// A person's timing: V held 80 ms, Ctrl and Super let go 150 ms after it. The text typed for the paste
// reaches the field while the keys are still down, and V's release is seen, so the next press pastes too.
TEST_F(KeysOnX, PasteLastWithAPersonsTimingTypesTheTextTwiceInARow) {
  app.send("focus text");
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    app.send("clear");
    app.lines_until_marker("cleared");
    set_paste_ready(true);
    person.press(XK_Control_L);
    person.press(XK_Super_L);
    ASSERT_TRUE(test::eventually([&] { return bridge->grab_in_force(kKeyV); }));
    person.press(XK_v);
    // The engine types the last text as soon as it hears of the paste.
    ASSERT_EQ(name(actions.next()), "PasteLast");
    EXPECT_TRUE(bridge->type_text("Zuletzt gesagt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(80)); // the person holds V
    person.release(XK_v);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    person.release(XK_Super_L);
    person.release(XK_Control_L);
    EXPECT_TRUE(app.wait_exact("text Zuletzt gesagt"));
    set_paste_ready(false);
  }
  // V went up as far as the monitor knows: a plain V is the person's letter.
  person.tap(XK_v);
  EXPECT_TRUE(app.wait_exact("text Zuletzt gesagtv"));
  EXPECT_TRUE(actions.pending().empty());
}

TEST_F(KeysOnX, HandsFreeEscapeWithAPersonsTimingCancelsTwice) {
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    hold();
    person.tap(XK_space);
    ASSERT_EQ(name(actions.next()), "HandsFree");
    person.release(XK_Menu);
    ASSERT_TRUE(test::eventually([&] { return bridge->grab_in_force(kKeyEscape); }));
    person.press(XK_Escape);
    std::this_thread::sleep_for(std::chrono::milliseconds(80)); // the person holds Escape
    person.release(XK_Escape);
    EXPECT_EQ(name(actions.next()), "Cancel");
    ASSERT_TRUE(test::eventually([&] { return !bridge->grab_in_force(kKeyEscape); }));
  }
  EXPECT_FALSE(contains(app.lines_until_marker("end"), "key press Escape"));
}

TEST_F(KeysOnX, TypedTextAndBackspacesReadBackAndTheKeymapIsRestored) {
  app.send("focus text");
  bridge->type_text("Grüße 👋\n");
  ASSERT_TRUE(app.wait_exact("text Grüße 👋\\n"));
  bridge->send_backspaces(3);
  ASSERT_TRUE(app.wait_exact("text Grüße"));
  EXPECT_TRUE(test::eventually([&] { return bridge->keymap_restored(); }));
}

TEST_F(KeysOnX, ASecondHoldKeyChosenWhileRunningDictatesAtOnce) {
  ASSERT_TRUE(bridge->set_hold_key("F8"));
  person.press(XK_F8);
  EXPECT_EQ(name(actions.next()), "Start");
  std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the person holds the key
  person.release(XK_F8);
  EXPECT_EQ(name(actions.next()), "Stop");
  // The old key is an ordinary key again: it reaches the application and dictates nothing.
  person.tap(XK_Menu);
  ASSERT_TRUE(app.wait_exact("key press Menu"));
  const auto lines = app.lines_until_marker("end");
  EXPECT_FALSE(contains(lines, "key press F8"));
  EXPECT_TRUE(actions.pending().empty());
  // And back: the same key twice is no change.
  ASSERT_TRUE(bridge->set_hold_key("Menu"));
  ASSERT_TRUE(bridge->set_hold_key("Menu"));
  hold();
  person.release(XK_Menu);
  EXPECT_EQ(name(actions.next()), "TooShort");
}

TEST_F(KeysOnX, AHoldKeyAnotherProgramGrabsIsRefusedWithItsReason) {
  person.grab_key(XK_Print);
  const auto refused = bridge->set_hold_key("Print");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, dictation_bridge::HoldKeyRefused::Reason::Taken);
  EXPECT_EQ(refused.error().reason_text(), "another program already uses this key");
  // The key in use stays.
  hold();
  person.release(XK_Menu);
  EXPECT_EQ(name(actions.next()), "TooShort");
  // A monitor that would start with it does not start, and says why.
  auto other = LinuxDictationBridge::create("Print");
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->start_fn_monitor(), kMonitorRefused);
  ASSERT_TRUE((*other)->hold_key_problem());
  EXPECT_EQ((*other)->hold_key_problem()->reason, dictation_bridge::HoldKeyRefused::Reason::Taken);
  EXPECT_EQ((*other)->hold_key_problem()->key, "Print");
}

TEST_F(KeysOnX, TypingLetsGoOfHeldModifiersAndCapsLockAndRestoresThem) {
  app.send("focus text");
  set_paste_ready(true);
  // Paste last: its text is typed while Ctrl and Super are still down.
  person.press(XK_Control_L);
  person.press(XK_Super_L);
  ASSERT_TRUE(test::eventually([&] { return bridge->grab_in_force(kKeyV); }));
  person.tap(XK_v);
  EXPECT_EQ(name(actions.next()), "PasteLast");
  ASSERT_TRUE(bridge->type_text("hello world"));
  ASSERT_TRUE(app.wait_exact("text hello world"));
  std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the person lets go a little later
  person.release(XK_Super_L);
  person.release(XK_Control_L);
  set_paste_ready(false);
  // Alt held: the text still arrives as text.
  person.press(XK_Alt_L);
  ASSERT_TRUE(bridge->type_text(" x"));
  ASSERT_TRUE(app.wait_exact("text hello world x"));
  person.release(XK_Alt_L);
  // Caps Lock on: lower case stays lower case, and Caps Lock is on again afterwards.
  person.tap(XK_Caps_Lock);
  ASSERT_TRUE(bridge->type_text(" caps"));
  ASSERT_TRUE(app.wait_exact("text hello world x caps"));
  person.tap(XK_b);
  ASSERT_TRUE(app.wait_exact("text hello world x capsB"));
  person.tap(XK_Caps_Lock);
  // Nothing is left held down.
  person.tap(XK_c);
  ASSERT_TRUE(app.wait_exact("text hello world x capsBc"));
}

TEST_F(KeysOnX, TheCloseClickFollowsTheDesktopsScaleFromXsettings) {
  unsetenv("GDK_SCALE");
  person.announce_window_scale(2);
  show_card("offline");
  card_close_at("offline", Rect{100, 100, 20, 20});
  // At 200 % the close area's points are the screen's pixels 200..240.
  person.click(220, 220);
  EXPECT_EQ(name(actions.next()), "DismissCard");
  // The desktop back at 100 %: read again at the next click.
  person.announce_window_scale(1);
  show_card("offline");
  card_close_at("offline", Rect{100, 100, 20, 20});
  person.click(110, 110);
  EXPECT_EQ(name(actions.next()), "DismissCard");
  show_card(std::nullopt);
}

TEST_F(KeysOnX, OwnTypingDuringAHoldIsNoCancel) {
  hold();
  bridge->type_text("x");
  ASSERT_TRUE(app.wait_exact("text x"));
  person.release(XK_Menu);
  std::optional<Action> next = actions.next();
  EXPECT_TRUE(next == Action::Stop || next == Action::TooShort) << name(next);
}

TEST_F(KeysOnX, FocusOnTheSecondWindowChangesTheFrontmostProcess) {
  EXPECT_EQ(bridge->frontmost_pid(), app.pid());
  FixtureApp second("second");
  person.focus(second.window());
  EXPECT_EQ(bridge->frontmost_pid(), second.pid());
}

TEST_F(KeysOnX, APasswordFieldIsSecureInputHeldByTheFixture) {
  bridge->request_accessibility();
  app.send("focus text");
  ASSERT_TRUE(
      test::eventually([&] { return bridge->char_before_cursor() == kCursorAtStart; }, std::chrono::seconds(10)));
  EXPECT_FALSE(bridge->secure_input());
  std::array<char, 64> role{};
  const ssize_t got = bridge->focused_role(role);
  EXPECT_EQ(focus_label(role, got), "text");
  bridge->type_text("ok");
  ASSERT_TRUE(app.wait_exact("text ok"));
  EXPECT_TRUE(test::eventually([&] { return bridge->char_before_cursor() == 'k'; }));

  app.send("focus password");
  ASSERT_TRUE(test::eventually([&] { return bridge->secure_input(); }, std::chrono::seconds(10)));
  std::array<char, 128> holder{};
  EXPECT_EQ(holder_name(holder, bridge->secure_input_holder(holder)), std::optional<std::string>("keys-fixture"));
}

// Another program holding the whole keyboard (a password prompt, a terminal's secure keyboard entry) would
// get the typed text: while the hold key is down that is secure input; the hold key's own grab is not.
TEST_F(KeysOnX, AKeyboardAnotherProgramHoldsIsSecureInputTheHoldKeysOwnGrabIsNot) {
  app.send("focus text");
  app.lines_until_marker("focused");
  ASSERT_TRUE(
      test::eventually([&] { return bridge->char_before_cursor() == kCursorAtStart; }, std::chrono::seconds(10)));

  hold();
  EXPECT_FALSE(bridge->secure_input());
  person.release(XK_Menu);
  ASSERT_TRUE(actions.next().has_value());
  // Let go under its own grab (the server then sends no raw release), the hold key is up again.
  EXPECT_FALSE(bridge->secure_input());

  ASSERT_TRUE(person.grab_keyboard());
  person.press(XK_Menu);
  ASSERT_EQ(name(actions.next()), "Start");
  EXPECT_TRUE(bridge->secure_input());
  person.release(XK_Menu);
  ASSERT_TRUE(actions.next().has_value());
  person.ungrab_keyboard();
  EXPECT_TRUE(test::eventually([&] { return !bridge->secure_input(); }));
}

// Every sign of a field for a secret that a toolkit gives counts: the password role, and the input type
// "password" in the object attributes of a field whose role is a plain entry (as web engines say it).
TEST_F(KeysOnX, AFieldForASecretIsSecureInputWhateverSignItsToolkitGives) {
  struct Case {
    const char* command;
    const char* role;
    bool secure;
  };
  for (const Case& c : {Case{"focus text", "text", false}, Case{"focus password", "password-text", true},
                        Case{"focus secret", "text", true}, Case{"focus text", "text", false}}) {
    SCOPED_TRACE(c.command);
    app.send(c.command);
    app.lines_until_marker("focused");
    std::array<char, 64> role{};
    // The focus has moved to the field once the bridge sees it (a secret field is seen as one or not at all).
    EXPECT_TRUE(test::eventually(
        [&] {
          const std::string label = focus_label(role, bridge->focused_role(role));
          return label == c.role && bridge->secure_input() == c.secure;
        },
        std::chrono::seconds(10)))
        << focus_label(role, bridge->focused_role(role));
    EXPECT_EQ(bridge->secure_input(), c.secure);
    std::array<char, 128> holder{};
    const auto name = holder_name(holder, bridge->secure_input_holder(holder));
    EXPECT_EQ(name, c.secure ? std::optional<std::string>("keys-fixture") : std::nullopt);
  }
}

} // namespace
} // namespace corvella::dictation

namespace corvella::dictation {
namespace {

// An X server of the test's own that it can stop and start again on the same display number.
class RestartableServer {
 public:
  RestartableServer() { start(":-"); }
  ~RestartableServer() { stop(); }
  void start(const std::string& wanted) {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const std::string fd = std::to_string(ready[1]);
      if (wanted == ":-")
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
      else
        execlp("Xvfb", "Xvfb", wanted.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    FILE* reader = fdopen(ready[0], "r");
    char line[64] = {};
    if (fgets(line, sizeof line, reader)) display_ = ":" + std::string(line, strcspn(line, "\n"));
    fclose(reader);
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void restart() {
    stop();
    start(display_);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// An application that stops answering (here: stopped by a signal) is on the accessibility bus before the
// one in front; the questions a dictation asks at its start ask only the one in front.
TEST(FocusQueries, AStoppedApplicationDoesNotDelayThem) {
  test::PrivateBus session{"DBUS_SESSION_BUS_ADDRESS"};
  FixtureApp stopped("second");
  ASSERT_NE(stopped.window(), 0u);
  FixtureApp app;
  ASSERT_NE(app.window(), 0u);
  Person person;
  ASSERT_TRUE(person.ready());
  person.focus(app.window());
  auto made = LinuxDictationBridge::create();
  ASSERT_TRUE(made);
  auto bridge = std::move(*made);
  bridge->request_accessibility();
  app.send("focus text");
  ASSERT_TRUE(
      test::eventually([&] { return bridge->char_before_cursor() == kCursorAtStart; }, std::chrono::seconds(10)));
  ASSERT_EQ(kill(stopped.pid(), SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  const std::uint32_t before = bridge->char_before_cursor();
  std::array<char, 64> role{};
  const ssize_t got = bridge->focused_role(role);
  const bool secure = bridge->secure_input();
  const auto spent = std::chrono::steady_clock::now() - started;
  kill(stopped.pid(), SIGCONT);
  EXPECT_EQ(before, kCursorAtStart);
  EXPECT_EQ(focus_label(role, got), "text");
  EXPECT_FALSE(secure);
  EXPECT_LT(spent, std::chrono::milliseconds(100));
}

// The desktop's toolkit accessibility (a setting it keeps, here in memory) is read on an X11 display and
// switched on only by the request the person makes.
TEST(ToolkitAccessibility, ReadOnXAndOnlyTheRequestSwitchesItOn) {
  setenv("GSETTINGS_BACKEND", "memory", 1);
  {
    test::PrivateBus session{"DBUS_SESSION_BUS_ADDRESS"};
    auto made = LinuxDictationBridge::create();
    ASSERT_TRUE(made);
    auto bridge = std::move(*made);
    test::ForwardedActions actions;
    ASSERT_TRUE(start_monitor(*bridge, actions.sender()));
    EXPECT_EQ(bridge->toolkit_accessibility(), std::optional<bool>(false));
    bridge->request_accessibility();
    EXPECT_EQ(bridge->toolkit_accessibility(), std::optional<bool>(true));
  }
  unsetenv("GSETTINGS_BACKEND");
}

// An application the accessibility bus does not reach (here GTK without its bridge): the character before
// the cursor is the program's own last one while nobody has typed or clicked since, else unknown.
TEST(CursorContext, WithoutAccessibilityTheProgramsOwnLastCharacterCounts) {
  setenv("NO_AT_BRIDGE", "1", 1);
  test::PrivateBus session{"DBUS_SESSION_BUS_ADDRESS"};
  FixtureApp app;
  ASSERT_NE(app.window(), 0u);
  Person person;
  ASSERT_TRUE(person.ready());
  person.focus(app.window());
  auto made = LinuxDictationBridge::create();
  ASSERT_TRUE(made);
  auto bridge = std::move(*made);
  test::ForwardedActions actions;
  ASSERT_TRUE(start_monitor(*bridge, actions.sender()));
  app.send("focus text");
  app.lines_until_marker("focused");
  EXPECT_EQ(bridge->char_before_cursor(), kCharUnknown);
  ASSERT_TRUE(bridge->type_text("Hallo"));
  ASSERT_TRUE(app.wait_exact("text Hallo"));
  EXPECT_EQ(bridge->char_before_cursor(), static_cast<std::uint32_t>('o'));
  // The next dictation's first word gets its space: "Hallo Welt", not "HalloWelt".
  EXPECT_EQ(leading_separator(cursor_context(bridge->char_before_cursor())), " ");
  // A key the person types moves on from there.
  person.tap(XK_x);
  ASSERT_TRUE(app.wait_exact("text Hallox"));
  EXPECT_TRUE(test::eventually([&] { return bridge->char_before_cursor() == kCharUnknown; }));
  // A click may put the cursor anywhere.
  ASSERT_TRUE(bridge->type_text("!"));
  ASSERT_TRUE(app.wait_exact("text Hallox!"));
  EXPECT_EQ(bridge->char_before_cursor(), static_cast<std::uint32_t>('!'));
  person.click(5, 5);
  EXPECT_TRUE(test::eventually([&] { return bridge->char_before_cursor() == kCharUnknown; }));
  unsetenv("NO_AT_BRIDGE");
}

TEST(MonitorRevival, ANewXConnectionReportsTheKeysAsTheyAreNow) {
  RestartableServer server;
  ASSERT_FALSE(server.display().empty());
  setenv("DISPLAY", server.display().c_str(), 1);
  auto made = dictation_bridge::LinuxDictationBridge::create();
  ASSERT_TRUE(made);
  auto bridge = std::move(*made);
  test::ForwardedActions actions;
  ASSERT_TRUE(start_monitor(*bridge, actions.sender()));
  {
    test::Person person;
    ASSERT_TRUE(person.ready());
    person.press(XK_Menu);
    ASSERT_EQ(name(actions.next()), "Start");
  }
  // The hold key's release is lost with the server; the new connection finds it up.
  server.restart();
  // The monitor tries the new server once a second; a loaded machine may take a while to start it.
  const auto revived = actions.next(std::chrono::seconds(30));
  EXPECT_TRUE(revived == Action::Stop || revived == Action::TooShort) << name(revived);
}

} // namespace
} // namespace corvella::dictation
