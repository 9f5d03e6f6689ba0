// The dictation shell: the status and the shell's operations on its process-wide
// values. Each test runs in a process of its own (CTest runs them one by one), so each starts with the
// shell's values unset.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dictation/fake_app.hpp"
#include "dictation/shell/shell.hpp"
#include "dictation_keys/fake_bridge.hpp"
#include "support/log_capture.hpp"

namespace corvella::dictation {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Calls the shell's functions against a fake app and a scripted bridge, and reads the outcome from
// the status, the shared values, the log and the calls the fakes recorded. One fixture installs
// the machinery directly, the other goes through start with a settings folder of its own. The
// fakes have to be scripted before the call that consults them. Later steps in a test build on the
// state that earlier steps left, so their order matters.
TEST(DictationStatusTest, MicrophoneStatusesAndTheBridgeAnswers) {
  EXPECT_EQ(microphone_permission(0), "not_asked");
  EXPECT_EQ(microphone_permission(1), "restricted");
  EXPECT_EQ(microphone_permission(2), "denied");
  EXPECT_EQ(microphone_permission(3), "allowed");
  // Numbers outside 0 to 3 read as denied, so an unknown status is not taken for permission.
  EXPECT_EQ(microphone_permission(7), "denied");
  EXPECT_EQ(microphone_permission(-1), "denied");

  // Secure input, its holder and the toolkit switch are set on the bridge and come back as
  // typingBlocked, typingBlockedBy and toolkitAccessibility. Nothing is installed beyond the
  // bridge, so available stays false. The JSON is compared as text, which fixes the order of the
  // keys too.
  auto bridge = std::make_shared<test::FakeDictationBridge>();
  bridge->secure = true;
  bridge->holder = "Terminal";
  bridge->toolkit = false;
  install_bridge(bridge);
  set_hold_key("F13");
  EXPECT_EQ(status().to_json().dump(),
            R"({"available":false,"fnMonitorRunning":false,"accessibility":true,"typingBlocked":true,)"
            R"("typingBlockedBy":"Terminal","microphone":"allowed","holdKey":"F13","toolkitAccessibility":false})");
}

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override {
    // Name and payload are joined into one line, so a single comparison covers the event, its
    // fields and their order.
    seen.push_back(std::string(event) + " " + payload.dump());
  }
  std::vector<std::string> seen;
};

TEST(DictationShell, TheHintNamesTheHoldKeyInUse) {
  auto recording = std::make_shared<RecordingSink>();
  // The sink is wrapped before the key is set, so the wrapper must look the key up when an event
  // passes and not when it is made.
  const auto events = naming_hold_key(recording);
  set_hold_key("F13");
  // Of the three events, just the state event with the hold_fn hint gains a key. The error on the
  // same channel and the hint under another event name go through unchanged.
  events->emit("dictation://state", OrderedJson::parse(R"({"state":"hint","kind":"hold_fn"})"));
  events->emit("dictation://state", OrderedJson::parse(R"({"state":"error","kind":"offline"})"));
  events->emit("other", OrderedJson::parse(R"({"state":"hint"})"));
  EXPECT_THAT(recording->seen,
              ElementsAre(R"(dictation://state {"state":"hint","kind":"hold_fn","key":"F13"})",
                          R"(dictation://state {"state":"error","kind":"offline"})", R"(other {"state":"hint"})"));
}

// The machinery as start sets it, with a fake app, a scripted bridge and the prepares it was sent.
struct Installed {
  // App and bridge are shared with the installed machinery, so a test can script answers and read
  // calls after the install.
  std::shared_ptr<test::FakeDictationApp> app = std::make_shared<test::FakeDictationApp>();
  std::shared_ptr<test::FakeDictationBridge> bridge = std::make_shared<test::FakeDictationBridge>();
  std::shared_ptr<std::vector<std::string>> prepares = std::make_shared<std::vector<std::string>>();

  Installed() {
    Dictation value;
    value.app = app;
    value.bridge = bridge;
    // The closure holds its own reference to the list and not to this fixture, so it stays valid
    // in the process-wide value after the fixture is gone.
    value.prepare = [p = prepares](Trigger trigger) {
      p->push_back(std::string(trigger_name(trigger)));
      return true;
    };
    value.key_actions = [](KeyActionMsg) { return true; };
    install_dictation(std::move(value));
  }
};

TEST(DictationShell, WithoutTheMachineryOnlyTheValuesChange) {
  set_organization(std::string("org"));
  set_choice(Mode::Medical, Language::Fr);
  // With no machinery installed, switching on and retrying the monitor must simply return. The
  // microphone and the switch are still stored, while available and the monitor's state stay
  // false.
  switch_on();
  retry_fn_monitor();
  set_microphone(std::string("Desk"));
  set_enabled(true);
  EXPECT_EQ(microphone(), "Desk");
  EXPECT_TRUE(enabled());
  EXPECT_FALSE(status().available);
  EXPECT_FALSE(fn_monitor_running());
}

TEST(DictationShell, BlankOrganisationsAreNoneAndOthersKeptExactly) {
  Installed installed;
  set_organization(std::string("   "));
  EXPECT_EQ(shared_values()->organization(), std::nullopt);
  EXPECT_THAT(*installed.prepares, IsEmpty());
  // Blankness is judged on trimmed text, but the value is stored with its spaces, so " org-7 "
  // comes back unchanged.
  set_organization(std::string(" org-7 "));
  EXPECT_EQ(shared_values()->organization(), " org-7 ");
  set_organization(std::nullopt);
  EXPECT_EQ(shared_values()->organization(), std::nullopt);
  // Three calls gave one prepare: a blank or cleared organisation leaves nothing to prepare for.
  EXPECT_THAT(*installed.prepares, ElementsAre("organization"));

  set_choice(Mode::Medical, Language::Fr);
  EXPECT_EQ(shared_values()->choice(), (Choice{Language::Fr, true}));
}

TEST(DictationShell, SwitchingOnCreatesTheIndicatorPromptsAndStartsTheMonitorOnce) {
  Installed installed;
  installed.bridge->trusted = false;
  // The answers are used up in order: switching on gets the refusal, and the retry further down
  // gets the start.
  installed.bridge->start_answers = {kMonitorNotTrusted, kMonitorStarted};
  test::LogCapture log;
  set_enabled(true);
  EXPECT_THAT(log.text(), HasSubstr("[DICTATION] switched on"));
  EXPECT_THAT(log.text(), HasSubstr("[DICTATION] Fn monitor not started: NoAccessibility"));
  EXPECT_EQ(installed.bridge->accessibility_requests, 1);
  EXPECT_FALSE(fn_monitor_running());
  // The person granted it; the next window focus retries.
  retry_fn_monitor();
  EXPECT_TRUE(fn_monitor_running());
  EXPECT_THAT(log.text(), HasSubstr("[DICTATION] Fn monitor started"));

  // Switching on while already on must do nothing, which the unchanged log shows.
  const std::string before = log.text();
  set_enabled(true);
  EXPECT_EQ(log.text(), before);
  set_enabled(false);
  set_enabled(true);
  // The indicator is created once; off hides it and on shows it again. The two prepares belong to
  // the two real changes to on, so the repeated call added none.
  EXPECT_THAT(installed.app->calls(), ElementsAre("create", "hide", "show"));
  EXPECT_THAT(*installed.prepares, ElementsAre("enabled", "enabled"));
}

// A start against a fake app and a scripted bridge, with the settings file in a folder of the test's own.
struct Started {
  std::shared_ptr<test::FakeDictationApp> app = std::make_shared<test::FakeDictationApp>();
  std::shared_ptr<test::FakeDictationBridge> bridge = std::make_shared<test::FakeDictationBridge>();
  std::filesystem::path folder;

  Started() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvella-shell-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
  }
  ~Started() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // Each call builds a new setup around the same app, bridge and folder, so a second start is
  // recorded by the same fakes.
  DictationSetup setup(bool local = false) {
    DictationSetup s;
    s.local = local;
    s.app = app;
    s.bridge = bridge;
    s.events = std::make_shared<DroppingEventSink>();
    // Tasks handed to spawn are dropped, so no background work runs during these tests.
    s.spawn = [](std::function<void()>) {};
    s.config_dir = [f = folder]() -> AppResult<std::filesystem::path> { return f; };
    s.access = [] {
      DictationAccess access;
      // The access token fails as unauthorised, so the shell starts as it would with nobody signed
      // in.
      access.web.access_token = []() -> AppResult<std::string> {
        return fail(AppError::of_kind(AppError::Kind::Unauthorized));
      };
      access.web.web_base = "http://127.0.0.1:9";
      access.http = dictation_http();
      return access;
    };
    return s;
  }
};

TEST(DictationStart, TheLocalEnvironmentStartsNothing) {
  Started started;
  start(started.setup(true));
  EXPECT_FALSE(status().available);
  EXPECT_THAT(started.app->calls(), IsEmpty());
  EXPECT_FALSE(fn_monitor_running());
}

TEST(DictationStart, SwitchedOffThereIsNoWindowUntilSwitchedOn) {
  Started started;
  // Saved before start, which reads the file. Each value differs from its default, so the checks
  // below show that mode, language and microphone are taken over even while dictation is off.
  DictationSettings off;
  off.enabled = false;
  off.mode = Mode::Medical;
  off.medical_language = Language::Fr;
  off.microphone = "Desk";
  ASSERT_TRUE(save_to(settings_path(started.folder), off));
  // Without trust, a start that was switched on would ask for access, so the count of 0 below
  // shows that being off held the prompt back.
  started.bridge->trusted = false;
  test::LogCapture log;
  start(started.setup());
  EXPECT_TRUE(status().available);
  EXPECT_THAT(log.text(),
              HasSubstr("[DICTATION] off in Settings: no Fn monitor, no indicator, no Accessibility prompt"));
  EXPECT_THAT(started.app->calls(), IsEmpty());
  EXPECT_EQ(started.bridge->accessibility_requests, 0);
  EXPECT_FALSE(fn_monitor_running());
  EXPECT_EQ(microphone(), "Desk");
  EXPECT_EQ(shared_values()->choice(), (Choice{Language::Fr, true}));
  // A second start changes nothing.
  start(started.setup());
  EXPECT_THAT(started.app->calls(), IsEmpty());

  // Switching on does what start left out: it creates the window and asks for access once, because
  // the bridge still reports no trust. No start answer is scripted here, and the monitor runs.
  set_enabled(true);
  EXPECT_THAT(started.app->calls(), ElementsAre("create"));
  EXPECT_EQ(started.bridge->accessibility_requests, 1);
  EXPECT_TRUE(fn_monitor_running());
}

TEST(DictationStart, SwitchedOnTheIndicatorAndTheMonitorStartAtOnce) {
  Started started;
  // The folder holds no settings file, so the defaults apply, and they have dictation switched on.
  start(started.setup());
  EXPECT_THAT(started.app->calls(), ElementsAre("create"));
  EXPECT_TRUE(fn_monitor_running());
  EXPECT_TRUE(enabled());
  EXPECT_EQ(started.bridge->accessibility_requests, 0);
  // The wake handler is registered with the bridge.
  EXPECT_TRUE(static_cast<bool>(started.bridge->wake));
}

} // namespace
} // namespace corvella::dictation
