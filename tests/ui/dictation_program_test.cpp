// The real program in its test mode, signed in against the fake cloud and the fake web platform's
// dictation calls: the history page lists the fake's entries, and its settings button opens the
// settings window's Dictation section, which shows "ready" from the program's own dictation commands
// (the relay pass and the relay's health answered by the fakes). Keeps dictation-history-page.png and
// dictation-settings-section.png in ${CORVELLA_TEST_RUN_DIR}/ui. On a session bus of its own with the
// desktop's settings in memory, the section asks once whether to switch the desktop's accessibility
// support on, and only the person's "Switch on" does (dictation-toolkit-question-program.png).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "corvella/build_settings.hpp"
#include "dictation_bridge/linux_bridge.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_dictation_web.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/fake_web_platform.hpp"
#include "support/wait.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"
// Xlib last: its macros would otherwise reach the headers above.
#include "dictation_keys/windowed_support.hpp"
#include "ui/display_input.hpp"

namespace corvella {
namespace {

using namespace ui_driver;
using Call = testing::FakeDictationWeb::Call;

constexpr const char* kPerson = "3e7a9c1b-5d2f-4a8e-b6c4-0f1e2d3c4b5a";
constexpr const char* kOrganization = "9b8a7c6d-5e4f-4d3c-a2b1-0c9d8e7f6a5b";

void seed(testing::FakeBackend& backend) {
  seed_person_in_organization(backend, kPerson, kOrganization, true);
  backend.start();
}

const Json kHistory = Json{{"items", Json::array({Json{{"id", "d-1"},
                                                       {"text", "Befund ohne Auffälligkeiten."},
                                                       {"outcome", "inserted"},
                                                       {"language", "de"},
                                                       {"createdAt", "2026-12-18T08:05:00Z"}},
                                                  Json{{"id", "d-2"},
                                                       {"text", "Rezept für Ibuprofen 400."},
                                                       {"outcome", "not_typed"},
                                                       {"language", "de"},
                                                       {"createdAt", "2026-12-17T15:30:00Z"}}})},
                           {"nextCursor", nullptr}};

TEST(DictationProgram, TheHistoryListsTheFakesEntriesAndTheSettingsSectionIsReady) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed(backend);
  const std::string token = backend.issue_token(kPerson, "anna@example.test");

  // The relay the pass names answers its health check.
  testing::FakeHttpServer relay;
  relay.route("GET", "/health", testing::FakeDictationWeb::handler(relay, {200, "{}"}));
  relay.start();
  testing::FakeWebPlatform web;
  testing::FakeDictationWeb dictation(web);
  dictation.answer(Call::RelayPass,
                   {200, Json{{"relayUrl", "ws://127.0.0.1:" + std::to_string(relay.port()) + "/v1/relay"},
                              {"idToken", "relay-token"},
                              {"expiresAt", "2099-01-01T00:00:00Z"}}
                             .dump()});
  dictation.answer(Call::Search, {200, kHistory.dump()});
  web.server().start();

  Program program("dictation-history", "control.sock", {}, "ui_signed_in_program",
                  signed_in_settings(backend, token, {{"HARNESS_WEB_URL", web.base_url()}}));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell.value("ok", false) && shell["value"].is_string()) << shell.dump() << program.log();

  ASSERT_TRUE(control.ask(eval("location.hash = '#/dictation'; return true")).value("ok", false));
  const Json rows = control.ask_until(
      eval(R"(const rows = [...document.querySelectorAll('[data-history-item]')];
              if (rows.length < 2) return null;
              return rows.map((r) => ({ id: r.dataset.historyItem, text: r.querySelector('p')?.textContent ?? '',
                                        notTyped: !!r.querySelector('[data-not-typed]') }));)"),
      [](const Json& v) { return v.is_array(); }, std::chrono::seconds(30));
  ASSERT_TRUE(rows["value"].is_array()) << rows.dump() << program.log();
  ASSERT_EQ(rows["value"].size(), 2u) << rows.dump();
  EXPECT_EQ(rows["value"][0]["id"], "d-1");
  EXPECT_EQ(rows["value"][0]["text"], "Befund ohne Auffälligkeiten.");
  EXPECT_EQ(rows["value"][0]["notTyped"], false);
  EXPECT_EQ(rows["value"][1]["id"], "d-2");
  EXPECT_EQ(rows["value"][1]["notTyped"], true);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "dictation-history-page.png"));

  // The page's settings button opens the settings window at Dictation; the section reads the real
  // native commands.
  ASSERT_TRUE(control.ask(eval("document.querySelector('[data-open-settings=dictation]').click(); return true"))
                  .value("ok", false));
  const Json readiness = control.ask_until(
      eval(R"(const pill = document.querySelector('[data-readiness-pill]');
              if (!pill || pill.dataset.readinessPill === 'checking') return null;
              return { state: pill.dataset.readinessPill, text: pill.textContent,
                       hint: document.querySelector('[data-readiness-hint]')?.textContent ?? '' };)"),
      [](const Json& v) { return v.is_object() && v.value("state", "") == "ready"; }, std::chrono::seconds(30));
  ASSERT_TRUE(readiness["value"].is_object()) << readiness.dump() << program.log();
  EXPECT_EQ(readiness["value"]["state"], "ready") << readiness.dump() << program.log();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "dictation-settings-section.png"));
}

// The desktop's toolkit accessibility as the program's bridge reads it.
std::optional<bool> toolkit_accessibility() {
  auto reader = dictation_bridge::LinuxDictationBridge::create();
  if (!reader) return std::nullopt;
  return (*reader)->toolkit_accessibility();
}

TEST(DictationProgram, TheSettingsAskOnceBeforeTheDesktopsAccessibilitySupportIsSwitchedOn) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  setenv("GSETTINGS_BACKEND", "memory", 1);
  test::PrivateBus session{"DBUS_SESSION_BUS_ADDRESS"};
  testing::FakeBackend backend;
  seed(backend);
  const std::string token = backend.issue_token(kPerson, "anna@example.test");
  testing::FakeWebPlatform web;
  testing::FakeDictationWeb dictation(web);
  web.server().start();
  Program program("dictation-toolkit", "control.sock", {}, "ui_signed_in_program",
                  signed_in_settings(backend, token, {{"HARNESS_WEB_URL", web.base_url()}}));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell.value("ok", false) && shell["value"].is_string()) << shell.dump() << program.log();
  // Started, the program has changed nothing of the desktop's.
  EXPECT_EQ(toolkit_accessibility(), std::optional<bool>(false));

  ASSERT_TRUE(control.ask(eval("location.hash = '#/dictation'; return true")).value("ok", false));
  ASSERT_EQ(control.ask_until(
                eval("const b = document.querySelector('[data-open-settings=dictation]'); if (!b) return "
                     "null; b.click(); return true"),
                [](const Json& v) { return v == true; }, std::chrono::seconds(30))["value"],
            true)
      << program.log();
  const Json question = control.ask_until(
      eval(R"(const q = document.querySelector('[data-toolkit-question]');
              if (!q) return null;
              q.scrollIntoView({ block: 'center' });
              return q.querySelector('p')?.textContent ?? '';)"),
      [](const Json& v) { return v.is_string(); }, std::chrono::seconds(30));
  ASSERT_TRUE(question["value"].is_string()) << question.dump() << program.log();
  EXPECT_NE(question["value"].get<std::string>().find("Passwortfelder"), std::string::npos) << question.dump();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "dictation-toolkit-question-program.png"));
  EXPECT_EQ(toolkit_accessibility(), std::optional<bool>(false));

  // The person's click on "Switch on" ("Einschalten": the interface is in German).
  ASSERT_TRUE(click_page_element(control, "[data-toolkit-answer=on]"));
  EXPECT_EQ(control.ask_until(
                eval("return document.querySelector('[data-toolkit-question]') === null"),
                [](const Json& v) { return v == true; }, std::chrono::seconds(30))["value"],
            true);
  EXPECT_TRUE(test::eventually([] { return toolkit_accessibility() == std::optional<bool>(true); }));
  unsetenv("GSETTINGS_BACKEND");
}

} // namespace
} // namespace corvella
