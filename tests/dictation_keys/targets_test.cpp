// The bridge's typing into the applications a person uses, on a desktop as people have it: openbox
// managing the windows and the German layout. A GTK text view, a Qt 5 line edit and a program in xterm
// each read back what reached them.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <set>

#include "dictation_bridge/linux_bridge.hpp"
#include "support/wait.hpp"
#include "window_manager.hpp"
#include "windowed_support.hpp"

namespace corvella::dictation {
namespace {

using dictation_bridge::LinuxDictationBridge;
using test::FixtureApp;
using test::Person;
using test::WindowManager;

// Debian's Python, with the Qt 5 bindings of the Debian package.
constexpr const char* kPython = "/usr/bin/python3";

std::string data_path(const std::string& name) {
  const char* dir = std::getenv("CORVELLA_TEST_DATA_DIR");
  return std::string(dir ? dir : ".") + "/dictation_keys/" + name;
}

// Runs a command to its end; whether it succeeded.
bool run(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// More than 40 distinct characters with the German letters and the euro sign, which the layout has, and
// three it has not.
const std::string kSentence = "Größe: Äpfel, Öl & Übermaß für 12,50 € – Quiz? Jagd! (Vox) #7 @web; zäh λ✓";
// More characters the layout has not than there are spare key codes, both shift levels counted.
const std::string kForeign = "αβγδεζηθικλμνξοπρστυφχψω абвгдежзийклмнопрстуфхцчшщ";

size_t distinct(const std::string& text) {
  std::set<std::string> seen;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    seen.insert(text.substr(i, n));
    i += n;
  }
  return seen.size();
}

struct Target {
  const char* name;
  // Whether each text is a line the target reads on Return.
  bool line;
};

class TypingOnADesktop : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_TRUE(wm.running());
    ASSERT_TRUE(run({"setxkbmap", "de"}));
    const std::string target = GetParam().name;
    if (target == "gtk") {
      app = std::make_unique<FixtureApp>();
      app->send("focus text");
    } else if (target == "qt") {
      app = std::make_unique<FixtureApp>(std::vector<std::string>{kPython, data_path("qt_target.py")});
    } else {
      const std::string dir = std::string(std::getenv("CORVELLA_TEST_RUN_DIR") ?: "/tmp");
      fifo = dir + "/xterm-log-" + std::to_string(getpid());
      unlink(fifo.c_str());
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      app = std::make_unique<FixtureApp>(
          std::vector<std::string>{"xterm", "-u8", "-e", kPython, data_path("line_target.py"), fifo}, fifo);
    }
    ASSERT_NE(app->window(), 0u);
    ASSERT_TRUE(wm.shown(app->window()));
    person.focus(app->window());
    auto made = LinuxDictationBridge::create();
    ASSERT_TRUE(made);
    bridge = std::move(*made);
  }
  void TearDown() override {
    bridge.reset();
    app.reset();
    if (!fifo.empty()) unlink(fifo.c_str());
  }
  // Types `text` into an empty field (or as a line); whether exactly it arrived.
  bool types_exactly(const std::string& text) {
    if (!GetParam().line) {
      app->send("clear");
      app->lines_until_marker("cleared");
    }
    if (!bridge->type_text(GetParam().line ? text + "\n" : text)) return false;
    // What arrived instead, for the failure's message.
    std::string last;
    const auto arrived = app->wait_line([&](const std::string& line) {
      if (line.rfind("text ", 0) == 0) last = line;
      return line == "text " + text;
    });
    if (!arrived) ADD_FAILURE() << "arrived: " << last;
    return arrived.has_value();
  }

  WindowManager wm;
  Person person;
  std::unique_ptr<FixtureApp> app;
  std::unique_ptr<LinuxDictationBridge> bridge;
  std::string fifo;
};

TEST_P(TypingOnADesktop, ASentenceArrivesExactlyTwentyTimesAndTheManagerIsIdleAfterwards) {
  ASSERT_GT(distinct(kSentence), 40u);
  int exact = 0;
  std::vector<int> changes;
  for (int round = 0; round < 20; ++round) {
    if (types_exactly(kSentence)) ++exact;
    changes.push_back(bridge->keymap_changes_last());
  }
  EXPECT_EQ(exact, 20);
  ASSERT_TRUE(test::eventually([&] { return bridge->keymap_restored(); }));
  std::cout << GetParam().name << ": keymap changes for the typing of each press:";
  for (int c : changes) std::cout << ' ' << c;
  std::cout << "; in all " << bridge->keymap_changes_total() << '\n';
  // Only the characters the layout has not borrow key codes: a change for each run of neighbouring spare
  // codes, and none while the codes still carry them.
  EXPECT_LE(*std::max_element(changes.begin(), changes.end()), 2);
  EXPECT_TRUE(wm.frames_a_window_within(std::chrono::seconds(1)));
}

TEST_P(TypingOnADesktop, MoreForeignCharactersThanSpareCodesArriveExactly) {
  ASSERT_GT(distinct(kForeign), 38u);
  for (int round = 0; round < 3; ++round) EXPECT_TRUE(types_exactly(kForeign)) << round;
}

TEST_P(TypingOnADesktop, ATargetStoppedForASecondGetsTheWholeTextOrItIsNotTyped) {
  kill(app->pid(), SIGSTOP);
  std::thread resume([pid = app->pid()] {
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the application is busy for a second
    kill(pid, SIGCONT);
  });
  const bool typed = bridge->type_text(GetParam().line ? kSentence + "\n" : kSentence);
  resume.join();
  if (typed) {
    EXPECT_TRUE(app->wait_exact("text " + kSentence));
  }
  EXPECT_TRUE(test::eventually([&] { return bridge->keymap_restored(); }));
}

// Qt's accessible tree offers no search for the focused element: the bridge finds it by a walk of the
// active window, and a password line edit is a secret field there too.
TEST(QtFields, APasswordLineEditIsSecureInputAndTheTextFieldIsNot) {
  test::PrivateBus session{"DBUS_SESSION_BUS_ADDRESS"};
  WindowManager wm;
  ASSERT_TRUE(wm.running());
  setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  FixtureApp app(std::vector<std::string>{kPython, data_path("qt_target.py")});
  ASSERT_NE(app.window(), 0u);
  auto made = LinuxDictationBridge::create();
  ASSERT_TRUE(made);
  auto& bridge = **made;
  for (const auto& [command, secure] :
       {std::pair{"focus password", true}, std::pair{"focus text", false}, std::pair{"focus password", true}}) {
    SCOPED_TRACE(command);
    app.send(command);
    app.lines_until_marker("focused");
    EXPECT_TRUE(test::eventually(
        [&] {
          std::array<char, 64> role{};
          const ssize_t n = bridge.focused_role(role);
          const std::string label = n > 0 ? std::string(role.data(), static_cast<size_t>(n)) : "";
          return label.rfind("none", 0) != 0 && bridge.secure_input() == secure;
        },
        std::chrono::seconds(10)));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, TypingOnADesktop,
                         ::testing::Values(Target{"gtk", false}, Target{"qt", false}, Target{"xterm", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvella::dictation
