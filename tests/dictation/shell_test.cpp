// The dictation shell: the state payloads, the status, and the shell's operations on its process-wide
// values. Each test runs in a process of its own (CTest runs them one by one), so each starts with the
// shell's values unset.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictation/fake_app.hpp"
#include "dictation/shell.hpp"
#include "dictation/state.hpp"
#include "dictation_keys/fake_bridge.hpp"
#include "support/log_capture.hpp"

namespace corvella::dictation {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct StateCase {
  Indicator indicator;
  std::string json;
};

TEST(DictationState, EachIndicatorBecomesItsPayload) {
  const std::vector<StateCase> cases = {
      {indicator::Listening{}, R"({"state":"listening"})"},
      {indicator::Finishing{}, R"({"state":"ending"})"},
      {indicator::Idle{}, R"({"state":"idle"})"},
      {indicator::MicPrompted{}, R"({"state":"error","kind":"mic_prompted"})"},
      {indicator::MicDenied{}, R"({"state":"error","kind":"mic_denied"})"},
      {indicator::Refused{TicketError::of(TicketError::Case::Unauthorized)},
       R"({"state":"error","kind":"signed_out"})"},
      {indicator::Refused{TicketError::quota_of(QuotaKind::OrgMonth)}, R"({"state":"error","kind":"quota_org_month"})"},
      {indicator::Refused{TicketError::of(TicketError::Case::Unreadable)}, R"({"state":"error","kind":"server"})"},
      {indicator::Capture{CaptureError::NoDevice}, R"({"state":"error","kind":"no_microphone"})"},
      {indicator::Typing{InjectError::FrontmostChanged}, R"({"state":"error","kind":"focus_changed"})"},
      {indicator::Ended{RelayEnd{RelayEnd::Kind::GrantedTimeReached, 0}}, R"({"state":"error","kind":"ended"})"},
      {indicator::Ended{RelayEnd{RelayEnd::Kind::DatabaseUnavailable, 0}}, R"({"state":"error","kind":"server"})"},
      {indicator::Ended{RelayEnd{RelayEnd::Kind::NoAnswer, 0}}, R"({"state":"error","kind":"relay_unavailable"})"},
      {indicator::Ended{RelayEnd{RelayEnd::Kind::Unexpected, 4999}}, R"({"state":"error","kind":"relay"})"},
      {indicator::HoldFn{}, R"({"state":"hint","kind":"hold_fn"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(state_of(c.indicator).to_json().dump(), c.json) << c.json;
}

TEST(DictationState, SecureInputNamesItsHolderOnlyWhenKnownAndTheHintNamesTheKey) {
  const StatePayload secure = StatePayload::error("secure_input");
  EXPECT_EQ(secure.to_json().dump(), R"({"state":"error","kind":"secure_input"})");
  EXPECT_EQ(secure.to_json(std::string("Keychain")).dump(),
            R"({"state":"error","kind":"secure_input","app":"Keychain"})");
  EXPECT_EQ(StatePayload::error("offline").to_json(std::string("Keychain")).dump(),
            R"({"state":"error","kind":"offline"})");
  EXPECT_EQ(StatePayload::hint("hold_fn").to_json(std::nullopt, "Menu").dump(),
            R"({"state":"hint","kind":"hold_fn","key":"Menu"})");
  EXPECT_EQ(StatePayload::starting().debug(), "Starting");
  EXPECT_EQ(StatePayload::error("offline").debug(), "Error(offline)");
}

TEST(DictationStatusTest, MicrophoneStatusesAndTheBridgeAnswers) {
  EXPECT_EQ(microphone_permission(0), "not_asked");
  EXPECT_EQ(microphone_permission(1), "restricted");
  EXPECT_EQ(microphone_permission(2), "denied");
  EXPECT_EQ(microphone_permission(3), "allowed");
  EXPECT_EQ(microphone_permission(7), "denied");
  EXPECT_EQ(microphone_permission(-1), "denied");

  auto bridge = std::make_shared<test::FakeDictationBridge>();
  bridge->secure = true;
  bridge->holder = "Terminal";
  install_bridge(bridge);
  set_hold_key("F13");
  EXPECT_EQ(status().to_json().dump(),
            R"({"available":false,"fnMonitorRunning":false,"accessibility":true,"typingBlocked":true,)"
            R"("typingBlockedBy":"Terminal","microphone":"allowed","holdKey":"F13"})");
}

// The machinery as start sets it, with a fake app, a scripted bridge and the prepares it was sent.
struct Installed {
  std::shared_ptr<test::FakeDictationApp> app = std::make_shared<test::FakeDictationApp>();
  std::shared_ptr<test::FakeDictationBridge> bridge = std::make_shared<test::FakeDictationBridge>();
  std::shared_ptr<std::vector<std::string>> prepares = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<SharedValue<std::optional<std::string>>> organization =
      std::make_shared<SharedValue<std::optional<std::string>>>();
  std::shared_ptr<SharedValue<Choice>> choice = std::make_shared<SharedValue<Choice>>();

  Installed() {
    Dictation value;
    value.app = app;
    value.bridge = bridge;
    value.prepare = [p = prepares](PrepareTrigger trigger) {
      p->push_back(std::string(prepare_trigger_word(trigger)));
      return true;
    };
    value.key_actions = [](KeyActionMsg) { return true; };
    value.organization = organization;
    value.choice = choice;
    install_dictation(std::move(value));
  }
};

TEST(DictationShell, WithoutTheMachineryOnlyTheValuesChange) {
  set_organization(std::string("org"));
  set_choice(Mode::Medical, Language::Fr);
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
  EXPECT_EQ(installed.organization->get(), std::nullopt);
  EXPECT_THAT(*installed.prepares, IsEmpty());
  set_organization(std::string(" org-7 "));
  EXPECT_EQ(installed.organization->get(), " org-7 ");
  set_organization(std::nullopt);
  EXPECT_EQ(installed.organization->get(), std::nullopt);
  EXPECT_THAT(*installed.prepares, ElementsAre("organization"));

  set_choice(Mode::Medical, Language::Fr);
  EXPECT_EQ(installed.choice->get(), (Choice{Language::Fr, true}));
}

TEST(DictationShell, SwitchingOnCreatesTheIndicatorPromptsAndStartsTheMonitorOnce) {
  Installed installed;
  installed.bridge->trusted = false;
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

  const std::string before = log.text();
  set_enabled(true);
  EXPECT_EQ(log.text(), before);
  set_enabled(false);
  set_enabled(true);
  EXPECT_THAT(installed.app->calls(), ElementsAre("create", "hide", "show"));
  EXPECT_THAT(*installed.prepares, ElementsAre("enabled", "enabled"));
}

} // namespace
} // namespace corvella::dictation
