// The real program signed in while its hosted backend cannot be reached: the signed-in shell opens with
// the sidebar and the new chat, the chat list is marked as not loaded, and the German notice says the
// service cannot be reached and offers "Erneut versuchen"; once the backend answers on the address the
// program uses, the person's retry fills the chat list in without a restart. Keeps
// unreachable-start-notice.png and unreachable-start-back.png in ${CORVELLA_TEST_RUN_DIR}/ui.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_http_server.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"
// Last: the X headers' macros.
#include "ui/display_input.hpp"

namespace corvella {
namespace {

using namespace ui_driver;

constexpr const char* kOrganization = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kSession = "3b241101-e2bb-4255-8caf-4136c566a962";

// A port on this machine where nothing listens: one the system handed out and that was let go.
int closed_port() {
  testing::FakeHttpServer gone;
  gone.start();
  return gone.port();
}

TEST(UnreachableStart, TheShellOpensWithTheNoticeAndFillsInWhenTheBackendAnswers) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  const int port = closed_port();
  testing::FakeBackend backend;
  seed_person_in_organization(backend, "user-1", kOrganization, true);
  backend.set_rows("chat_sessions", {Json{{"id", kSession},
                                          {"user_id", "user-1"},
                                          {"organization_id", kOrganization},
                                          {"title", "Befund Meier"},
                                          {"model_id", "m"},
                                          {"is_archived", false},
                                          {"created_at", "2026-01-01T08:00:00Z"},
                                          {"updated_at", "2026-01-01T09:00:00Z"}}});
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  Program program(
      "unreachable-start", "control.sock", {}, "ui_signed_in_program",
      {{"HARNESS_BACKEND_URL", address}, {"HARNESS_ANON_KEY", backend.anon_key()}, {"HARNESS_ACCESS_TOKEN", token}});
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());

  const Json notice_state = eval(R"js(
    const notice = document.querySelector('[data-service-notice]');
    const sidebar = document.querySelector('[data-shell=main] [data-sidebar]');
    if (!notice || !sidebar) return null;
    return {
      text: notice.querySelector('[data-service-notice-text]')?.textContent,
      retry: notice.querySelector('[data-action="service-retry"]')?.textContent,
      chats: document.querySelector('[data-sidebar] [data-load-failed], [data-unloaded="chats"] p')?.textContent ?? null,
      empty: !!document.querySelector('[data-sidebar] [data-empty]'),
      newChat: !!document.querySelector('[data-content] [data-view="new-chat"]'),
      failurePage: !!document.querySelector('[data-start-failure]'),
    };)js");
  const Json shown = control.ask_until(
      notice_state, [](const Json& v) { return v.is_object() && v["newChat"] == true; }, kStepLimit);
  ASSERT_TRUE(shown["value"].is_object()) << shown.dump() << program.log();
  const Json& value = shown["value"];
  EXPECT_EQ(value["text"].get<std::string>().rfind("Der Dienst ist nicht erreichbar.", 0), 0u) << value.dump();
  EXPECT_EQ(value["retry"], "Erneut versuchen");
  // The sidebar marks its list as not loaded (the knowledge feed, or the chat list without it), never
  // as empty.
  EXPECT_TRUE(value["chats"] == "Einige Einträge konnten nicht geladen werden" ||
              value["chats"] == "Deine Chats konnten nicht geladen werden.")
      << value.dump();
  EXPECT_EQ(value["empty"], false);
  EXPECT_EQ(value["failurePage"], false);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "unreachable-start-notice.png"));

  // The backend comes up where the program looks for it; the person presses "Erneut versuchen" (unless
  // the retry on its own came first).
  backend.start_on(port);
  if (control.ask(eval(
          "return !!document.querySelector('[data-action=\"service-retry\"]:not([disabled])')"))["value"] == true) {
    click_page_element(control, "[data-action=\"service-retry\"]");
  }
  const std::string item =
      std::string("[data-sidebar] [data-item-id=\"") + kSession + "\"], [data-session=\"" + kSession + "\"]";
  const Json back = control.ask_until(
      eval("return !document.querySelector('[data-service-notice]') && document.querySelector('" + item +
           "')?.textContent"),
      [](const Json& v) { return v.is_string(); }, kStepLimit);
  ASSERT_TRUE(back["value"].is_string()) << back.dump() << program.log();
  EXPECT_NE(back["value"].get<std::string>().find("Befund Meier"), std::string::npos) << back.dump();
  // The start's missing reads are back (the fake cloud serves no notes or documents of the web
  // platform, whose lanes keep their own marker).
  EXPECT_EQ(control.ask(eval("return !!document.querySelector('[data-unloaded]')"))["value"], false);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "unreachable-start-back.png"));
}

} // namespace
} // namespace corvella
