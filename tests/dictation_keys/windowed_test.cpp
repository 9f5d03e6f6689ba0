// The Linux bridge on a real X server (an Xvfb of the test's own, a D-Bus session of its own for AT-SPI): a person
// types through XTest into the GTK fixture while the key monitor runs, and the fixture's log shows
// what reached it.

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "dictation/key_monitor.hpp"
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

TEST_F(KeysOnX, TypedTextAndBackspacesReadBackAndTheKeymapIsRestored) {
  app.send("focus text");
  bridge->type_text("Grüße 👋\n");
  ASSERT_TRUE(app.wait_exact("text Grüße 👋\\n"));
  bridge->send_backspaces(3);
  ASSERT_TRUE(app.wait_exact("text Grüße"));
  EXPECT_TRUE(test::eventually([&] { return bridge->keymap_restored(); }));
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
