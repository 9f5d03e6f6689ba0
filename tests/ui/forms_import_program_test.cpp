// The form import in the real program, on a display of its own: signed in against the fake cloud, whose
// forms ticket and upload answer a two-page form, with the real connector on a practice database of the
// test's own (in the throwaway PostgreSQL). A PDF is dropped into the chat, its tile offers the import,
// the person keeps the practice, gives the consent, the form is read and planned, the run's protocol
// fills the forms console and the answers card, the person confirms, approves the write on the approval
// card; the practice declares the write transport "offline", so the connector writes the form itself
// and the card says it was written, as the practice's tables (read from a session of the test's own)
// and the audit row confirm. Keeps ${CORVELLA_TEST_RUN_DIR}/ui/forms-program-answers-card.png,
// forms-program-approval.png and forms-program-after-approval.png.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "connector/import_test_database.hpp"
#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "forms_live/live_fixture.hpp"
#include "support/postgres.hpp"
#include "ui/practice_program.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"

namespace corvella {
namespace {

using namespace ui_driver;
using namespace std::chrono_literals;

constexpr const char* kSessionId = "2f7d9c1e-6b4a-4c3d-8e2f-9a0b1c2d3e4f";
constexpr const char* kOrganizationId = "org-forms-1";
const std::string kForms = "SELECT kuerzel, name FROM formulartyp WHERE kuerzel = 'EINW1' ORDER BY ident";
const std::string kPages =
    "SELECT count(*) FROM formulartyp_customformularpages p JOIN formulartyp f ON "
    "f.ident = p.formulartyp_ident WHERE f.kuerzel = 'EINW1'";

Json eval(const std::string& script) {
  return Json{{"op", "eval"}, {"window", "main"}, {"script", script}};
}

// Waits until `script` answers true in the main window.
bool until(Control& control, const std::string& script, std::chrono::seconds limit = 30s) {
  const Json answer = control.ask_until(
      eval(script), [](const Json& v) { return v.is_boolean() && v.get<bool>(); }, limit);
  return answer.value("ok", false) && answer["value"].is_boolean() && answer["value"].get<bool>();
}

// Clicks the element as a person would, once it is there and enabled.
void click(Control& control, const std::string& selector) {
  const std::string found = "document.querySelector(" + Json(selector).dump() + ")";
  ASSERT_TRUE(until(control, "const e = " + found + "; return !!e && !e.disabled"))
      << selector << "\n"
      << control.ask(eval("return document.body.innerText")).dump();
  ASSERT_TRUE(control.ask(eval(found + ".click(); return true")).value("ok", false)) << selector;
}

std::string page_text(Control& control) {
  return control.ask(eval("return document.body.innerText")).dump();
}

TEST(FormsImportProgram, ADroppedPdfIsReadPlannedConfirmedApprovedAndWrittenToThePractice) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";

  const std::string database = connector::test::create_practice_database();
  connector::test::AdminConnection admin(database);
  ASSERT_EQ(admin.run(kForms), "");

  testing::FakeBackend backend;
  seed_one_session(backend, kSessionId, "Formulare", kOrganizationId);
  std::mutex audit_mutex;
  std::vector<Json> audits;
  backend.rpc("vireon_record_write", [&](const Json& arguments, const httplib::Request&) {
    std::lock_guard lock(audit_mutex);
    audits.push_back(arguments);
    return testing::FakeAnswer{200, "null"};
  });
  const std::string token = backend.issue_token("user-1", "anna@example.test");

  testing::FakeWebPlatform web;
  web.answer_parse_ticket(200, testing::FakeWebPlatform::ticket_for(web.upload_url(), "upload-token"));
  web.answer_parse_upload(200, to_json_text(Json{{"spec", forms::test::two_page_form()}}));

  const fs::path folder = run_dir() / "forms-import-program";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path pdf = folder / "einwilligung.pdf";
  std::ofstream(pdf) << "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

  Program program("forms-import", "control.sock", {}, "ui_signed_in_program",
                  {{"HARNESS_BACKEND_URL", backend.url()},
                   {"HARNESS_ANON_KEY", backend.anon_key()},
                   {"HARNESS_ACCESS_TOKEN", token},
                   {"HARNESS_WEB_URL", web.base_url()},
                   {"XDG_DATA_HOME", data_folder_with_vireon("ui-forms-import-data", database).string()},
                   {"VIREON_MCP_BIN", bin_dir() + "/corvella-vireon-mcp"},
                   {"SSL_CERT_FILE", test::postgres_env().ca_file}});
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell["value"].is_string()) << shell.dump() << program.log();
  ASSERT_NO_FATAL_FAILURE(activate_practice(control, database)) << program.log();

  // The chat on screen, then the PDF dropped onto the window as the platform reports a drop.
  ASSERT_TRUE(
      control.ask(eval(std::string("location.hash = '#/chat/") + kSessionId + "'; return true")).value("ok", false));
  ASSERT_TRUE(until(control, std::string("return document.querySelector('[data-chat-view]')?.dataset.chatView === '") +
                                 kSessionId + "'"))
      << page_text(control);
  // The drop comes from another program's drag (the X test extension drives the pointer), let go once
  // the page shows it will take the files, as a person waits for the cursor.
  const Json windows = control.ask(Json{{"op", "windows"}});
  ASSERT_TRUE(windows.value("ok", false)) << windows.dump();
  Json main_window;
  for (const Json& w : windows["value"]) {
    if (w.value("label", "") == "main") main_window = w;
  }
  ASSERT_TRUE(main_window.is_object()) << windows.dump();
  const int to_x = main_window["x"].get<int>() + main_window["width"].get<int>() / 2;
  const int to_y = main_window["y"].get<int>() + main_window["height"].get<int>() / 2;
  std::signal(SIGPIPE, SIG_IGN);
  FILE* source = ::popen((bin_dir() + "/file_drag_source 60 60 " + std::to_string(to_x) + " " + std::to_string(to_y) +
                          " drop file://" + pdf.string() + " >/dev/null")
                             .c_str(),
                         "w");
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(until(control, "return !!document.querySelector('[data-drop-overlay]')")) << page_text(control);
  std::fputs("go\n", source);
  std::fflush(source);
  ::pclose(source);

  // The tile offers the import; the practice is kept and the consent given.
  ASSERT_NO_FATAL_FAILURE(
      click(control, "[data-file-tile=\"einwilligung.pdf\"] [data-file-action=\"vireon.import_forms\"]"))
      << program.log();
  ASSERT_TRUE(until(control,
                    "return !!document.querySelector('[data-dialog=\"import-target\"] [data-saved-connection] "
                    "input:checked')"))
      << page_text(control) << program.log();
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"import-target\"] [data-use-practice]"));
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"form-consent\"] [data-consent-send-button]")) << program.log();

  // The read form is planned by the real connector: its protocol fills the console and the card.
  ASSERT_TRUE(until(control,
                    "return !!document.querySelector('[data-forms-console] [data-run-console][data-state=\"planned\"]')"
                    " && !!document.querySelector('[data-answers-card] [data-summary]')"))
      << page_text(control) << program.log();
  ASSERT_EQ(web.parse_upload_requests().size(), 1u);
  const Json card = control.ask(eval("return document.querySelector('[data-answers-card]').innerText"));
  EXPECT_NE(card["value"].get<std::string>().find("vireon"), std::string::npos) << card.dump();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-answers-card.png"));
  EXPECT_EQ(admin.run(kForms), ""); // planning wrote nothing
  // The practice's write transport is declared on the connection the dialog activated (activation
  // leaves a refreshed connection undeclared): "offline", the connector writes the rows itself. The
  // connector reads it when it starts, so it is started again on the active connection.
  const Json active = settle(control, "window.__CORVELLA__.invoke('vireon_active_connection')");
  ASSERT_TRUE(active.value("ok", false) && active["value"].is_object()) << active.dump();
  const Json declared = settle(control, "window.__CORVELLA__.invoke('vireon_set_write_mode', {connectionId: " +
                                            active["value"]["connection_id"].dump() + ", mode: 'offline'})");
  ASSERT_TRUE(declared.value("ok", false)) << declared.dump();
  const Json reconnected = settle(control, "window.__CORVELLA__.invoke('vireon_reconnect_active')");
  ASSERT_TRUE(reconnected.value("ok", false)) << reconnected.dump();

  // Confirmed, the write is shown on the approval card; approved, the form lands in the practice.
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-confirm-import]"));
  ASSERT_TRUE(until(control, "return !!document.querySelector('[data-dialog=\"write-approval\"] [data-approve]')"))
      << page_text(control) << program.log();
  EXPECT_EQ(admin.run(kForms), ""); // the rehearsal wrote nothing
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-approval.png"));
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"write-approval\"] [data-approve]"));
  ASSERT_TRUE(until(control,
                    "return !document.querySelector('[data-dialog=\"write-approval\"]') && "
                    "!document.querySelector('[data-confirm-import][disabled]')"))
      << page_text(control) << program.log();

  // The connector wrote the form itself: the card says so (never "nothing was written") and offers no
  // second import; the practice holds the form with its two pages, after the approval's audit row.
  EXPECT_TRUE(until(control, "return document.querySelector('[data-card-notice]')?.dataset.cardNotice === 'written'"))
      << page_text(control);
  EXPECT_FALSE(control.ask(eval("return !!document.querySelector('[data-confirm-import]')"))["value"].get<bool>());
  EXPECT_EQ(admin.run(kForms), "EINW1|Einwilligung\n");
  EXPECT_EQ(admin.run(kPages), "2\n");
  {
    std::lock_guard lock(audit_mutex);
    ASSERT_EQ(audits.size(), 1u) << program.log();
    EXPECT_EQ(audits[0]["p_outcome"], "approved");
    EXPECT_EQ(audits[0]["p_tool_name"], "vireon_forms_import");
  }
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-after-approval.png"));

  EXPECT_TRUE(control.ask(Json{{"op", "quit"}}).value("ok", false));
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), 0) << program.log();
  connector::test::drop_practice_database(database);
}

} // namespace
} // namespace corvella
