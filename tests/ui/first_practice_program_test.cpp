// A fresh install connects its first practice in the real program, on a display of its own, as a
// person does it with the display's pointer and keyboard: signed in against the fake cloud with a data
// folder holding nothing, Einstellungen → Konnektoren → vireon shows the empty list, "Server
// hinzufügen" is filled in for the throwaway PostgreSQL's server without TLS with "Verschlüsselung
// erforderlich" left on, the test's refusal shows the TLS hint, the box is unticked and the test
// passes, the server is saved (which sets the Vireon tool up) and connected, and the built connector
// then answers the model's vireon_query in a chat. Every step's snapshot is kept in
// ${CORVELLA_TEST_RUN_DIR}/ui/ (first-practice-*.png) and its text checked: German, no Mac.
// A second test types "56100" over the port field's default.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "fakes/scripted_model.hpp"
#include "support/postgres.hpp"
#include "ui/practice_program.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"

// Last: the X headers' macros (None, Bool, Status) would clash with names in the headers above.
#include "ui/display_input.hpp"

namespace corvella {
namespace {

using namespace ui_driver;
using namespace std::chrono_literals;
using Reply = testing::FakeWebPlatform::ChatReply;

constexpr const char* kChat = "6e1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kOrganization = "4f3e2d1c-0b9a-4876-a5b4-c3d2e1f0a9b8";

bool until(Control& control, const std::string& script, std::chrono::seconds limit = 60s) {
  const Json answer = control.ask_until(
      eval(script), [](const Json& v) { return v.is_boolean() && v.get<bool>(); }, limit);
  return answer.value("ok", false) && answer["value"].is_boolean() && answer["value"].get<bool>();
}

// Types letters, digits, '.', '_' and '-' as a person on a US keyboard does.
void type_text(const std::string& text) {
  for (const char c : text) {
    if (c == '.') {
      press_keys({XK_period});
    } else if (c == '_') {
      press_keys({XK_Shift_L, XK_minus});
    } else if (c == '-') {
      press_keys({XK_minus});
    } else if (std::isupper(static_cast<unsigned char>(c)) != 0) {
      press_keys({XK_Shift_L, XStringToKeysym(std::string(1, static_cast<char>(std::tolower(c))).c_str())});
    } else {
      press_keys({XStringToKeysym(std::string(1, c).c_str())});
    }
  }
}

// Clicks the field, selects all it holds and types `text` over it; whether the field then holds it.
// The display delivers keys after the calls return: the field is seen empty before the text is typed,
// or a default that equals the text would pass for typed while the keys are still on their way.
bool fill(Control& control, const std::string& selector, const std::string& text) {
  if (!click_page_element(control, selector)) return false;
  press_keys({XK_Control_L, XK_a});
  press_keys({XK_BackSpace});
  const std::string value = "return document.querySelector(" + Json(selector).dump() + ")?.value === ";
  if (!until(control, value + "''")) return false;
  type_text(text);
  return until(control, value + Json(text).dump());
}

// Words that are not German, matched whole: every text a German screen shows comes from the German
// texts (the practice's own values, the host, numbers and the product's names aside), and none names
// a Mac.
const std::regex kNotGerman(
    R"(\b(Mac|macOS|Check|Reports|database|read-only|curated|imports|Settings|Cancel|Save|Connect|Connected|Test|)"
    R"(failed|works|running|connection|encryption|Back|the|this|computer)\b)");

// The visible text of the main window.
std::string shown_text(Control& control) {
  const Json text = control.ask(eval("return document.body.innerText"));
  return text.value("ok", false) && text["value"].is_string() ? text["value"].get<std::string>() : "";
}

// Keeps the snapshot `name` and checks what it shows: German, no Mac.
void keep_checked(Control& control, const std::string& name) {
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", name));
  const std::string text = shown_text(control);
  std::smatch found;
  EXPECT_FALSE(std::regex_search(text, found, kNotGerman)) << name << ": \"" << found.str() << "\"\n" << text;
}

std::string connections_selector(const std::string& inner) {
  return "[data-connector-detail=\"vireon\"] " + inner;
}

// The program signed in against `backend` and `web` with a data folder that holds nothing yet.
std::unique_ptr<Program> fresh_program(const std::string& name, testing::FakeBackend& backend,
                                       testing::FakeWebPlatform& web) {
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  const fs::path data = run_dir() / (name + "-data");
  fs::remove_all(data);
  fs::create_directories(data);
  return std::make_unique<Program>(
      name, "control.sock", fs::path{}, "ui_signed_in_program",
      signed_in_settings(backend, token,
                         with_connector({{"HARNESS_WEB_URL", web.base_url()}, {"XDG_DATA_HOME", data.string()}})));
}

// Opens Einstellungen → Konnektoren → vireon with the pointer, once the window has its size (the
// snapshot waits for a size that held for ten frames).
void open_practice_connector(Control& control, const std::string& start_snapshot) {
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", start_snapshot));
  ASSERT_TRUE(click_page_element(control, "[data-action=\"user-menu\"]"));
  ASSERT_TRUE(until(control, "return !!document.querySelector('[data-user-menu] [data-action=\"settings\"]')"));
  ASSERT_TRUE(click_page_element(control, "[data-user-menu] [data-action=\"settings\"]"));
  ASSERT_TRUE(until(control, "return !!document.querySelector('[data-settings-window] [data-connector=\"vireon\"]')"));
  ASSERT_TRUE(click_page_element(control, "[data-connector=\"vireon\"]"));
  ASSERT_TRUE(
      until(control, "return !!document.querySelector('" + connections_selector("[data-practice-connections]") + "')"));
}

TEST(FirstPractice, AFreshInstallConnectsItsFirstPracticeInTheSettingsWindowAndTheConnectorAnswersInAChat) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  const auto& env = test::postgres_env();
  // The practice tables of the server without TLS (its own cluster: a database made on the TLS server is
  // not there).
  const std::string database = env.database;

  testing::FakeBackend backend;
  seed_one_session(backend, kChat, "Praxis", kOrganization);
  testing::ChatScript script;
  script.set(kChat, {Reply{testing::tool_answer({{"toolu_q",
                                                  "vireon_query",
                                                  {{"sql",
                                                    "SELECT wert FROM systemeinstellungelement WHERE bezeichner = "
                                                    "'kundennummer'"}}}})},
                     Reply{testing::text_answer("Die Kundennummer der Praxis ist gelesen.")}});
  testing::FakeWebPlatform web;
  web.script_chat([&script](const Json& body) { return script.next(body); });

  auto program = fresh_program("first-practice", backend, web);
  ASSERT_TRUE(wait_for_socket(program->socket(), 60s)) << program->log();
  Control control(program->socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell["value"].is_string()) << shell.dump() << program->log();

  // Nothing saved yet: the list's empty state, not a failure.
  ASSERT_NO_FATAL_FAILURE(open_practice_connector(control, "first-practice-start.png")) << program->log();
  ASSERT_TRUE(
      until(control, "return !!document.querySelector('" + connections_selector("[data-connections-empty]") + "')"))
      << shown_text(control) << program->log();
  EXPECT_FALSE(until(control, "return !!document.querySelector('[data-connections-failed]')", 1s));
  ASSERT_NO_FATAL_FAILURE(keep_checked(control, "first-practice-empty-list.png"));

  // A new server with "Verschlüsselung erforderlich" left on, against the server without TLS.
  ASSERT_TRUE(click_page_element(control, connections_selector("[data-add-server]")));
  ASSERT_TRUE(until(control, "return !!document.querySelector('[data-connection-page=\"new\"]')"));
  ASSERT_TRUE(fill(control, "[data-connection-page] input[name=\"host\"]", env.host));
  ASSERT_TRUE(fill(control, "[data-connection-page] input[name=\"port\"]", std::to_string(env.plain_port)));
  ASSERT_TRUE(fill(control, "[data-connection-page] input[name=\"database\"]", database));
  ASSERT_TRUE(fill(control, "[data-connection-page] input[name=\"username\"]", env.read_write.user));
  ASSERT_TRUE(fill(control, "[data-connection-page] input[name=\"password\"]", env.read_write.password));
  EXPECT_EQ(control.ask(eval("return document.querySelector('input[name=\"requireEncryption\"]').checked"))["value"],
            true);
  ASSERT_TRUE(until(control,
                    "return (document.querySelector('[data-tls-hint]')?.textContent ?? '')"
                    ".includes('Verschlüsselung erforderlich')",
                    90s))
      << shown_text(control) << program->log();
  EXPECT_TRUE(until(control, "return document.body.innerText.includes('Der Server lehnt die Verbindung')"));
  EXPECT_TRUE(until(control, "return document.querySelector('[data-service=\"database\"]')?.dataset.dot === 'red'"));
  ASSERT_NO_FATAL_FAILURE(keep_checked(control, "first-practice-tls-hint.png"));

  // Unticked, the test passes and the status line says so.
  ASSERT_TRUE(click_page_element(control, "[data-connection-page] input[name=\"requireEncryption\"]"));
  ASSERT_TRUE(until(control, "return !document.querySelector('[data-tls-hint]')"));
  ASSERT_TRUE(click_page_element(control, "[data-test-now]"));
  const Json answered = control.ask_until(
      eval("const t = document.querySelector('[data-toast=\"test\"] [data-toast-text]')?.textContent ?? '';"
           " return t === '' || t.startsWith('Wird getestet') ? null : t"),
      [](const Json& v) { return v.is_string(); }, 90s);
  EXPECT_EQ(answered["value"], "Die Verbindung funktioniert.") << answered.dump();
  ASSERT_TRUE(until(control,
                    "return (document.querySelector('[data-toast=\"test\"]')?.textContent ?? '')"
                    ".includes('Die Verbindung funktioniert.')",
                    5s))
      << control
             .ask(eval("return JSON.stringify({dot: document.querySelector('[data-service=\"database\"]')?.dataset.dot,"
                       " checked: document.querySelector('input[name=\"requireEncryption\"]')?.checked,"
                       " toasts: [...document.querySelectorAll('[data-toast]')].map((t) => t.textContent)})"))
             .dump()
      << shown_text(control) << program->log();
  EXPECT_TRUE(until(control, "return document.querySelector('[data-service=\"database\"]')?.dataset.dot === 'green'"));
  ASSERT_NO_FATAL_FAILURE(keep_checked(control, "first-practice-test-ok.png"));

  // Saved: the entry is listed, and the tool is set up with it.
  ASSERT_TRUE(click_page_element(control, "[data-save]"));
  ASSERT_TRUE(until(control,
                    "return document.querySelectorAll('" + connections_selector("[data-connection]") +
                        "').length === 1 && document.body.innerText.includes('" + env.host + ":" +
                        std::to_string(env.plain_port) + "')",
                    60s))
      << shown_text(control) << program->log();
  ASSERT_NO_FATAL_FAILURE(keep_checked(control, "first-practice-saved.png"));

  // Connected: the entry's button says so, and the connector runs.
  ASSERT_TRUE(click_page_element(control, connections_selector("[data-connection] [data-connect]")));
  ASSERT_TRUE(until(control,
                    "return (document.querySelector('" + connections_selector("[data-connection] [data-connect]") +
                        "')?.textContent ?? '') === 'Verbunden'",
                    90s))
      << shown_text(control) << program->log();
  ASSERT_TRUE(wait_for_log(*program, "[VIREON] connecting through the ACTIVE connection", 60s)) << program->log();
  // The connector's badge and tools show the process that now runs.
  ASSERT_TRUE(until(
      control,
      "return /^Verbunden · [1-9][0-9]* Werkzeuge$/.test(document.querySelector('[data-connector-detail=\"vireon\"] "
      "[data-status-label]')?.textContent ?? '')",
      60s))
      << shown_text(control);
  ASSERT_NO_FATAL_FAILURE(keep_checked(control, "first-practice-connected.png"));

  // In a chat the model reads the practice through the connector.
  ASSERT_TRUE(
      control.ask(eval("document.querySelector('[data-settings-close]')?.click(); return true")).value("ok", false));
  ASSERT_TRUE(until(control, "return !document.querySelector('[data-settings-window]')"));
  ASSERT_TRUE(control.ask(eval("location.hash = '#/chat/" + std::string(kChat) + "'; return true")).value("ok", false));
  ASSERT_TRUE(until(control, "return !!document.querySelector('[data-chat-view] [data-composer-text]')"));
  ASSERT_TRUE(click_page_element(control, "[data-chat-view] [data-composer-text]"));
  type_text("Kundennummer");
  press_keys({XK_Return});
  ASSERT_TRUE(until(control,
                    "const a = [...document.querySelectorAll('[data-chat-view] article[data-role=assistant]')];"
                    "return a.some((x) => x.textContent.includes('Die Kundennummer der Praxis ist gelesen.'))",
                    90s))
      << shown_text(control) << program->log();
  // The model's second round carries the connector's answer: the practice's customer number.
  const auto requests = web.chat_requests();
  ASSERT_EQ(requests.size(), 2u) << program->log();
  EXPECT_NE(requests[1].body.find(env.kundennummer), std::string::npos) << requests[1].body;
  EXPECT_NE(requests[1].body.find("tool_result"), std::string::npos) << requests[1].body;
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "first-practice-chat-answer.png"));

  EXPECT_TRUE(control.ask(Json{{"op", "quit"}}).value("ok", false));
  EXPECT_EQ(program->wait_exit(30s), 0) << program->log();
}

TEST(FirstPractice, ThePortFieldTakesWhatIsTypedOverItsDefault) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_one_session(backend, kChat, "Praxis", kOrganization);
  testing::FakeWebPlatform web;
  auto program = fresh_program("first-practice-port", backend, web);
  ASSERT_TRUE(wait_for_socket(program->socket(), 60s)) << program->log();
  Control control(program->socket());
  ASSERT_TRUE(control.connected());
  ASSERT_TRUE(wait_for_shell_with_organization(control)["value"].is_string()) << program->log();
  ASSERT_NO_FATAL_FAILURE(open_practice_connector(control, "first-practice-port-start.png")) << program->log();
  ASSERT_TRUE(click_page_element(control, connections_selector("[data-add-server]")));
  const std::string port = "[data-connection-page] input[name=\"port\"]";
  ASSERT_TRUE(until(control, "return document.querySelector('" + port + "')?.value === '5432'"));

  // Select all, BackSpace: the field stays empty while the person is in it; then "56100".
  ASSERT_TRUE(click_page_element(control, port));
  press_keys({XK_Control_L, XK_a});
  press_keys({XK_BackSpace});
  ASSERT_TRUE(until(control, "return document.querySelector('" + port + "').value === ''"));
  type_text("56100");
  ASSERT_TRUE(until(control, "return document.querySelector('" + port + "').value === '56100'"))
      << control.ask(eval("return document.querySelector('" + port + "').value")).dump();
  ASSERT_NO_FATAL_FAILURE(keep_checked(control, "first-practice-port-typed.png"));

  // A wrong port is the field's error.
  type_text("9");
  ASSERT_TRUE(until(control,
                    "return (document.querySelector('[data-field-error=\"port\"]')?.textContent ?? '')"
                    ".includes('Der Port ist ungültig')"));
  EXPECT_TRUE(control.ask(Json{{"op", "quit"}}).value("ok", false));
  EXPECT_EQ(program->wait_exit(30s), 0) << program->log();
}

} // namespace
} // namespace corvella
