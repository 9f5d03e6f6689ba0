// The approved write in the real program, on a display of its own: signed in against the fake cloud,
// whose organisation list the program reads for real, the person activates a practice database of the
// test's own (in the throwaway PostgreSQL) through the connection commands, the model's planned write
// opens the approval card, the person opens the search window with Ctrl+K and closes it with Escape
// on the display's keyboard and the card still waits, then clicks approve (the card's snapshot is kept
// as ${CORVELLA_TEST_RUN_DIR}/ui/approved-write-card.png), the audit row names the listed organisation and
// the practice table then holds the new row, read from a session of the test's own.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connector/import_test_database.hpp"
#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "main_road/main_road_support.hpp"
#include "support/postgres.hpp"
#include "ui/display_input.hpp"
#include "ui/practice_program.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"

namespace corvella {
namespace {

using namespace ui_driver;

constexpr const char* kSessionId = "8c0e7a52-43f1-4b7e-9d2e-5a1f6c3b9d10";
// The cloud names an organisation by a UUID, and the program sends none other in a request.
constexpr const char* kOrganizationId = "5b1e2c3d-4f60-4a71-8b92-a3c4d5e6f701";
const std::string kTerminarten = "SELECT kuerzel, bezeichnung FROM terminart ORDER BY ident";

TEST(ApprovedWrite, TheApprovedWriteIsRecordedForTheListedOrganisationAndReachesThePractice) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";

  const std::string database = connector::test::create_practice_database();
  connector::test::AdminConnection admin(database);
  const std::string before = admin.run(kTerminarten);

  testing::FakeBackend backend;
  std::mutex audit_mutex;
  std::vector<Json> audits;
  backend.rpc("vireon_record_write", [&](const Json& arguments, const httplib::Request&) {
    std::lock_guard lock(audit_mutex);
    audits.push_back(arguments);
    return testing::FakeAnswer{200, "null"};
  });
  seed_one_session(backend, kSessionId, "Terminarten", kOrganizationId);
  const std::string token = backend.issue_token("user-1", "anna@example.test");

  testing::FakeWebPlatform web;
  web.script_chat([rounds = std::make_shared<std::atomic<int>>(0)](const Json&) {
    if (rounds->fetch_add(1) == 0) {
      const Json items = Json::array(
          {Json{{"kuerzel", "ab"}, {"bezeichnung", "Akutsprechstunde"}, {"dauer", 10}, {"farbe", "#FF8000"}}});
      return testing::FakeWebPlatform::ChatReply{
          main_road_test::tool_answer({{"toolu_w", "vireon_import_terminarten", Json{{"terminarten", items}}}})};
    }
    return testing::FakeWebPlatform::ChatReply{main_road_test::text_answer("Erledigt.")};
  });

  Program program(
      "approved-write", "control.sock", {}, "ui_signed_in_program",
      signed_in_settings(
          backend, token,
          with_connector({{"HARNESS_WEB_URL", web.base_url()},
                          {"XDG_DATA_HOME", data_folder_with_vireon("ui-approved-write-data", database).string()}})));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell["value"].is_string()) << shell.dump() << program.log();

  // The person tests the practice connection and activates it, as the connection settings do.
  ASSERT_NO_FATAL_FAILURE(activate_practice(control, database)) << program.log();

  // The approval card stands in the chat it belongs to: the person has that chat open.
  ASSERT_TRUE(open_chat(control, kSessionId)) << program.log();
  const std::string send =
      std::string("window.__turn = null; window.__CORVELLA__.invoke('send_message', {sessionId: '") + kSessionId +
      "', content: 'Lege die Terminart ab an.', files: []})"
      ".then((m) => (window.__turn = {ok: true}),"
      " (e) => (window.__turn = {ok: false, error: String(e)})); return true";
  ASSERT_TRUE(control.ask(Json{{"op", "eval"}, {"window", "main"}, {"script", send}}).value("ok", false));

  const Json card = control.ask_until(
      Json{{"op", "eval"},
           {"window", "main"},
           {"script",
            "const d = document.querySelector('[data-dialog=\"write-approval\"]'); return d && {tool: "
            "d.querySelector('[data-tool-name]').dataset.toolName, approve: !!d.querySelector('[data-approve]')}"}},
      [](const Json& v) { return v.is_object(); }, std::chrono::seconds(90));
  ASSERT_TRUE(card["value"].is_object()) << card.dump() << program.log();
  EXPECT_EQ(card["value"], (Json{{"tool", "vireon_import_terminarten"}, {"approve", true}}));
  EXPECT_EQ(admin.run(kTerminarten), before); // the rehearsal wrote nothing
  EXPECT_TRUE(control.ask_until(
                  eval(kApprovalHeadingInView), [](const Json& v) { return v == true; },
                  std::chrono::seconds(30))["value"] == true)
      << program.log();
  EXPECT_TRUE(feed_loaded(control)) << program.log();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "approved-write-card.png"));

  // The card waits while the person opens the search window with Ctrl+K and closes it with Escape on
  // the display's keyboard, the focus on the card before and after: the key meant for the search
  // window closes only that (snapshot approved-write-search.png while it is open, and
  // approved-write-after-escape.png after).
  ASSERT_TRUE(click_page_element(control, "[data-dialog=\"write-approval\"] [data-approval-heading]")) << program.log();
  ASSERT_TRUE(press_keys({XK_Control_L, XK_k}, std::chrono::milliseconds(110)));
  const Json search = control.ask_until(
      eval("return !!document.querySelector('[data-search-window]') && "
           "document.querySelector('[data-search-window]').contains(document.activeElement)"),
      [](const Json& v) { return v == true; }, std::chrono::seconds(30));
  ASSERT_EQ(search["value"], true) << search.dump() << program.log();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "approved-write-search.png"));
  ASSERT_TRUE(press_keys({XK_Escape}, std::chrono::milliseconds(95)));
  const Json closed = control.ask_until(
      eval("return !document.querySelector('[data-search-window]') && "
           "!!document.querySelector('[data-dialog=\"write-approval\"] [data-approve]')"),
      [](const Json& v) { return v == true; }, std::chrono::seconds(30));
  ASSERT_EQ(closed["value"], true) << closed.dump() << program.log();
  // The Escape's release has reached the page as well: the focus is back on the card, nothing answered.
  const Json waiting =
      control.ask(eval("return {focus: !!document.activeElement.closest('[data-dialog=\"write-approval\"]'), "
                       "turn: window.__turn}"));
  EXPECT_EQ(waiting["value"], (Json{{"focus", true}, {"turn", nullptr}})) << waiting.dump();
  {
    std::lock_guard lock(audit_mutex);
    EXPECT_TRUE(audits.empty()) << program.log();
  }
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "approved-write-after-escape.png"));

  ASSERT_TRUE(control
                  .ask(Json{{"op", "eval"},
                            {"window", "main"},
                            {"script",
                             "document.querySelector('[data-dialog=\"write-approval\"] [data-approve]')"
                             ".click(); return true"}})
                  .value("ok", false));
  const Json turn = control.ask_until(
      Json{{"op", "eval"}, {"window", "main"}, {"script", "return window.__turn"}},
      [](const Json& v) { return v.is_object(); }, std::chrono::seconds(90));
  ASSERT_TRUE(turn["value"].is_object()) << turn.dump() << program.log();
  EXPECT_EQ(turn["value"]["ok"], true) << turn.dump() << program.log();

  {
    std::lock_guard lock(audit_mutex);
    ASSERT_EQ(audits.size(), 1u) << program.log();
    EXPECT_EQ(audits[0]["p_outcome"], "approved");
    EXPECT_EQ(audits[0]["p_organization_id"], kOrganizationId);
    EXPECT_EQ(audits[0]["p_tool_name"], "vireon_import_terminarten");
  }
  const std::string after = admin.run(kTerminarten);
  ASSERT_EQ(after.rfind(before, 0), 0u) << after;
  EXPECT_EQ(after.substr(before.size()), "AB|Akutsprechstunde\n");

  EXPECT_TRUE(control.ask(Json{{"op", "quit"}}).value("ok", false));
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), 0) << program.log();
  connector::test::drop_practice_database(database);
}

} // namespace
} // namespace corvella
