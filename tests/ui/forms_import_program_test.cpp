// The form import in the real program, on a display of its own: signed in against the fake cloud, whose
// forms ticket and upload answer a parsed form, with the real connector on a practice database of the
// test's own (in the throwaway PostgreSQL). A PDF is dropped into the chat from another program's drag,
// its tile offers the import, the person keeps the practice, gives the consent, the form is read and
// planned, the run's protocol fills the forms console and the answers card, the person confirms and
// approves the write on the approval card. The active practice always takes the live road: the program
// sends the change block to the practice server, here the fake practice server on the server's fixed
// port at the practice's host, and the verdict judged from the practice's `change` table is shown in
// the console and, kept in the chat, as the import-result card, also after the program is started
// again. A form the connector refuses to plan says so in the chat. Keeps in ${CORVELLA_TEST_RUN_DIR}/ui/
// forms-program-answers-card.png (the chained form planned), forms-program-approval.png,
// forms-program-after-approval.png, forms-program-after-restart.png, forms-program-practice-dialog.png,
// forms-program-plan-refused.png, forms-program-live-refused.png, forms-program-live-verdict.png (the
// console ending with the landed import) and forms-program-live-import-result.png. A folder of 50 PDFs
// dropped at once is offered whole, imported with one consent and every one of its plans run (keeps
// forms-program-batch-offer.png and forms-program-batch-50.png); a batch is approved or declined on one
// approval card (forms-program-batch-25-approval.png, forms-program-batch-declined.png), also when confirmed
// the moment its button is enabled (forms-program-batch-quick-approval.png).

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connections/server_status.hpp"
#include "connector/import_test_database.hpp"
#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_practice_server.hpp"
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
// The cloud names an organisation by a UUID, and the program sends none other in a request.
constexpr const char* kOrganizationId = "7c2f3d4e-5a61-4b72-9c83-d4e5f6a7b802";
const std::string kForms = "SELECT kuerzel, name FROM formulartyp WHERE kuerzel = 'EINW1' ORDER BY ident";
const std::string kPages =
    "SELECT count(*) FROM formulartyp_customformularpages p JOIN formulartyp f ON "
    "f.ident = p.formulartyp_ident WHERE f.kuerzel = 'EINW1'";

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

// Arms a click that a quick person gives: the moment the element is there and enabled, before anything
// the page still had queued runs (a mutation observer, called as soon as the change is drawn).
void click_the_moment_enabled(Control& control, const std::string& selector) {
  const std::string script = "const pick = () => { const e = document.querySelector(" + Json(selector).dump() +
                             "); if (!e || e.disabled) return false; watch.disconnect(); e.click(); return true; }; "
                             "const watch = new MutationObserver(pick); if (!pick()) watch.observe(document.body, "
                             "{ subtree: true, childList: true, attributes: true }); return true";
  ASSERT_TRUE(control.ask(eval(script)).value("ok", false)) << selector;
}

std::string page_text(Control& control) {
  return control.ask(eval("return document.body.innerText")).dump();
}

// One program per case, signed in against the fake cloud with the chat "Formulare", on a practice
// database of the case's own; plan_dropped_form() takes it from the drop to the answers card.
class FormsImportProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
    if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
    database_ = connector::test::create_practice_database();
    admin_.emplace(database_);
    ASSERT_EQ(admin_->run(kForms), "");

    seed_one_session(backend_, kSessionId, "Formulare", kOrganizationId);
    backend_.rpc("vireon_record_write", [this](const Json& arguments, const httplib::Request&) {
      std::lock_guard lock(audit_mutex_);
      audits_.push_back(arguments);
      return testing::FakeAnswer{200, "null"};
    });
    token_ = backend_.issue_token("user-1", "anna@example.test");
    web_.answer_parse_ticket(200, testing::FakeWebPlatform::ticket_for(web_.upload_url(), "upload-token"));
    web_.answer_parse_upload(200, to_json_text(Json{{"spec", forms::test::two_page_form()}}));
  }

  void TearDown() override {
    if (database_.empty()) return;
    // The program's connector holds the database open until the program is gone.
    control_.reset();
    program_.reset();
    practice_.reset();
    admin_.reset();
    connector::test::drop_practice_database(database_);
  }

  // Starts the program as `name` on the data folder `data` and waits for its shell.
  void start_program(const std::string& name, const fs::path& data) {
    program_.emplace(
        name, "control.sock", fs::path{}, "ui_signed_in_program",
        signed_in_settings(backend_, token_,
                           with_connector({{"HARNESS_WEB_URL", web_.base_url()}, {"XDG_DATA_HOME", data.string()}})));
    ASSERT_TRUE(wait_for_socket(program_->socket(), std::chrono::seconds(60))) << program_->log();
    control_.emplace(program_->socket());
    ASSERT_TRUE(control_->connected());
    const Json shell = wait_for_shell_with_organization(*control_);
    ASSERT_TRUE(shell["value"].is_string()) << shell.dump() << program_->log();
    EXPECT_TRUE(feed_loaded(*control_)) << page_text(*control_) << program_->log();
  }

  // Opens the chat "Formulare".
  void open_chat() {
    Control& control = *control_;
    ASSERT_TRUE(
        control.ask(eval(std::string("location.hash = '#/chat/") + kSessionId + "'; return true")).value("ok", false));
    ASSERT_TRUE(until(
        control,
        std::string("return document.querySelector('[data-chat-view]')?.dataset.chatView === '") + kSessionId + "'"))
        << page_text(control);
  }

  // Starts the program as `name`, signed in, with the practice activated and the chat on screen.
  void start_in_chat(const std::string& name) {
    data_ = data_folder_with_vireon("ui-" + name + "-data", database_);
    ASSERT_NO_FATAL_FAILURE(start_program(name, data_));
    ASSERT_NO_FATAL_FAILURE(activate_practice(*control_, database_)) << program_->log();
    ASSERT_NO_FATAL_FAILURE(open_chat());
  }

  // Drops `path` (a file or a folder) onto the middle of the main window as the platform reports a
  // drop: it comes from another program's drag (the X test extension drives the pointer), let go once
  // the page shows it will take the files, as a person waits for the cursor.
  void drop_onto_window(const fs::path& path) { drop_onto_window(std::vector<fs::path>{path}); }

  // Drops several files at once, as a selection dragged from another program.
  void drop_onto_window(const std::vector<fs::path>& paths) {
    Control& control = *control_;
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
    std::string uris;
    for (const fs::path& path : paths) uris += " file://" + path.string();
    FILE* source = ::popen((bin_dir() + "/file_drag_source 60 60 " + std::to_string(to_x) + " " + std::to_string(to_y) +
                            " drop" + uris + " >/dev/null")
                               .c_str(),
                           "w");
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(until(control, "return !!document.querySelector('[data-drop-overlay]')")) << page_text(control);
    std::fputs("go\n", source);
    std::fflush(source);
    ::pclose(source);
  }

  // Starts the program as `name`, drops a PDF into the chat, keeps the practice and gives the consent;
  // keeps the practice dialog as `dialog_snapshot` when one is named.
  void drop_and_consent(const std::string& name, const std::optional<std::string>& dialog_snapshot = std::nullopt) {
    const fs::path folder = run_dir() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path pdf = folder / "einwilligung.pdf";
    std::ofstream(pdf) << "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

    // The chat on screen, then the PDF dropped onto the window as the platform reports a drop.
    ASSERT_NO_FATAL_FAILURE(start_in_chat(name));
    ASSERT_NO_FATAL_FAILURE(drop_onto_window(pdf));
    Control& control = *control_;

    // The tile names the file; it offers the import; the practice, listed by its name, is kept and the
    // consent given.
    EXPECT_TRUE(until(control,
                      "return document.querySelector('[data-file-tile=\"einwilligung.pdf\"] [data-file-name]')"
                      "?.textContent === 'einwilligung.pdf' && !!document.querySelector("
                      "'[data-file-tile=\"einwilligung.pdf\"] [data-file-icon] svg')"))
        << page_text(control);
    ASSERT_NO_FATAL_FAILURE(
        click(control, "[data-file-tile=\"einwilligung.pdf\"] [data-file-action=\"vireon.import_forms\"]"))
        << program_->log();
    ASSERT_TRUE(until(control,
                      "return !!document.querySelector('[data-dialog=\"import-target\"] [data-saved-connection] "
                      "input:checked')"))
        << page_text(control) << program_->log();
    const Json named =
        control.ask(eval("return document.querySelector('[data-dialog=\"import-target\"] [data-saved-connection] "
                         "[data-practice-name]')?.textContent ?? ''"));
    EXPECT_NE(named["value"].get<std::string>().find(test::postgres_env().host + " \u00b7 " + database_),
              std::string::npos)
        << named.dump();
    if (dialog_snapshot) {
      ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", *dialog_snapshot));
    }
    ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"import-target\"] [data-use-practice]"));
    ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"form-consent\"] [data-consent-send-button]"))
        << program_->log();
  }

  // drop_and_consent(), then waits until the real connector's plan filled the console and the answers
  // card.
  void plan_dropped_form(const std::string& name, const std::optional<std::string>& card_snapshot = std::nullopt) {
    ASSERT_NO_FATAL_FAILURE(drop_and_consent(name));
    Control& control = *control_;
    // The read form is planned by the real connector: its protocol fills the console and the card.
    ASSERT_TRUE(until(control,
                      "return !!document.querySelector('[data-forms-console] "
                      "[data-run-console][data-state=\"planned\"]')"
                      " && !!document.querySelector('[data-answers-card] [data-summary]')"))
        << page_text(control) << program_->log();
    ASSERT_EQ(web_.parse_upload_requests().size(), 1u);
    const Json card = control.ask(eval("return document.querySelector('[data-answers-card]').innerText"));
    EXPECT_NE(card["value"].get<std::string>().find("vireon"), std::string::npos) << card.dump();
    if (card_snapshot) {
      ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", *card_snapshot));
    }
    EXPECT_EQ(admin_->run(kForms), ""); // planning wrote nothing
  }

  // The fake practice server on the fixed port the program asks, committing into the practice's
  // `change` table.
  void start_practice_server() {
    practice_.emplace(
        test::libpq_conninfo(test::postgres_env().tls_port, test::postgres_env().admin, "verify-full", database_));
    const int port = connections::PracticeServerAccess{}.port;
    try {
      practice_->start_on(port);
    } catch (const std::exception& taken) {
      FAIL() << taken.what() << ": the program asks the practice server on this fixed port only, so the test needs "
             << "it free (CTest runs the tests of the lock practice_server_port one at a time)";
    }
  }

  // Confirms the answers card and waits for the approval card of the write.
  void confirm_import() {
    ASSERT_NO_FATAL_FAILURE(click(*control_, "[data-confirm-import]"));
    ASSERT_TRUE(until(*control_, "return !!document.querySelector('[data-dialog=\"write-approval\"] [data-approve]')"))
        << page_text(*control_) << program_->log();
  }

  // Approves the write on the approval card and waits until the import has answered: the card is gone
  // and the answers card is either gone too or open for another confirmation.
  void approve_import() {
    ASSERT_NO_FATAL_FAILURE(click(*control_, "[data-dialog=\"write-approval\"] [data-approve]"));
    ASSERT_TRUE(until(*control_,
                      "return !document.querySelector('[data-dialog=\"write-approval\"]') && "
                      "!document.querySelector('[data-confirm-import][disabled]')"))
        << page_text(*control_) << program_->log();
  }

  std::vector<std::string> audit_outcomes() {
    std::lock_guard lock(audit_mutex_);
    std::vector<std::string> out;
    for (const Json& audit : audits_) out.push_back(audit.value("p_outcome", ""));
    return out;
  }

  // The import records the program kept in the chat, oldest first.
  std::vector<Json> kept_verdicts() {
    constexpr std::string_view open = "```form-import-verdict\n";
    std::vector<Json> out;
    for (const Json& row : backend_.rows("chat_messages")) {
      Json content = row.value("content", Json::array());
      if (content.is_string()) content = Json::parse(content.get<std::string>());
      for (const Json& part : content) {
        const std::string text = part.value("text", "");
        if (!text.starts_with(open)) continue;
        out.push_back(Json::parse(text.substr(open.size(), text.rfind("\n```") - open.size())));
      }
    }
    return out;
  }

  void quit() {
    EXPECT_TRUE(control_->ask(Json{{"op", "quit"}}).value("ok", false));
    EXPECT_EQ(program_->wait_exit(std::chrono::seconds(30)), 0) << program_->log();
  }

  // A folder `name`/Formulare of `count` one-page PDFs formular-01.pdf …, each naming its own form F01 …
  // for the fake web platform's reading, which answers each upload with the form its PDF names.
  std::vector<fs::path> form_folder(const std::string& name, int count) {
    const fs::path folder = run_dir() / name / "Formulare";
    fs::remove_all(run_dir() / name);
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (int n = 1; n <= count; ++n) {
      files.push_back(folder / fmt::format("formular-{:02}.pdf", n));
      std::ofstream(files.back()) << "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n% FORM-" << fmt::format("F{:02}", n)
                                  << "\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
    }
    web_.answer_parse_upload_with([](const httplib::Request& request, httplib::Response& response) {
      const std::size_t at = request.body.find("% FORM-");
      const std::string kuerzel = at == std::string::npos ? std::string("EINW1") : request.body.substr(at + 7, 3);
      response.status = 200;
      response.set_content(to_json_text(Json{{"spec", forms::test::two_page_form(kuerzel)}}), "application/json");
    });
    return files;
  }

  // A folder `name`/Formulare of `count` forms dropped onto the chat `name` and sent to be read, against
  // the fake practice server: from the drop to the batch's plans being made.
  void send_dropped_batch(const std::string& name, int count) {
    const fs::path folder = form_folder(name, count).front().parent_path();
    ASSERT_NO_FATAL_FAILURE(start_practice_server());
    ASSERT_NO_FATAL_FAILURE(start_in_chat(name));
    ASSERT_NO_FATAL_FAILURE(drop_onto_window(folder));
    ASSERT_NO_FATAL_FAILURE(click(*control_, "[data-offer-card=\"drop\"] [data-offer-import]")) << page_text(*control_);
    ASSERT_NO_FATAL_FAILURE(keep_practice_for(count));
    ASSERT_NO_FATAL_FAILURE(click(*control_, "[data-dialog=\"form-consent\"] [data-consent-send-button]"));
  }

  // Keeps the practice in the import-target dialog and waits for the consent naming `count` files.
  void keep_practice_for(int count) {
    Control& control = *control_;
    ASSERT_TRUE(until(control,
                      "return !!document.querySelector('[data-dialog=\"import-target\"] [data-saved-connection] "
                      "input:checked')"))
        << page_text(control) << program_->log();
    ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"import-target\"] [data-use-practice]"));
    ASSERT_TRUE(until(control,
                      "return document.querySelectorAll('[data-dialog=\"form-consent\"] [data-consent-send] "
                      "[data-consent-file]').length === " +
                          std::to_string(count) + " && !document.querySelector('[data-consent-refused]')"))
        << page_text(control);
  }

  std::string database_;
  std::optional<connector::test::AdminConnection> admin_;
  testing::FakeBackend backend_;
  std::mutex audit_mutex_;
  std::vector<Json> audits_;
  std::string token_;
  testing::FakeWebPlatform web_;
  std::optional<Program> program_;
  std::optional<Control> control_;
  fs::path data_;
  std::optional<testing::FakePracticeServer> practice_;
};

// A form whose first page chains two check boxes, the chain in the parse service's shape.
Json chained_form() {
  Json form = forms::test::two_page_form();
  Json& page = form["pages"][0];
  for (const char* name : {"Ja", "Nein"}) {
    page["fields"].push_back(Json{{"feldname", name},
                                  {"modus", 4},
                                  {"xpos_mm", name[0] == 'J' ? 20 : 40},
                                  {"ypos_mm", 40},
                                  {"width_mm", 4},
                                  {"height_mm", 4}});
  }
  page["exclusive_groups"] = Json::array({Json{{"member_field_indexes", Json::array({1, 2})}}});
  return form;
}

// The whole road of a form with a check-box chain: planned with the chain, approved on a card that
// counts the rows it creates, sent to the practice server and verified; the audit row counts the
// created rows, and the import-result card is still in the chat after the program is started again.
TEST_F(FormsImportProgram, ADroppedPdfWithChainedCheckBoxesIsWrittenThroughThePracticeServer) {
  web_.answer_parse_upload(200, to_json_text(Json{{"spec", chained_form()}}));
  ASSERT_NO_FATAL_FAILURE(start_practice_server());
  ASSERT_NO_FATAL_FAILURE(plan_dropped_form("forms-import", std::string("forms-program-answers-card.png")));
  Control& control = *control_;
  // The plan holds both pages' text fields and the two chained boxes.
  const std::string output = "(document.querySelector('[data-forms-console] [data-output]')?.innerText ?? '')";
  EXPECT_TRUE(until(control, "return " + output + ".includes('geplant als EINW1 (Felder: 4,')")) << page_text(control);

  // Confirmed, the write is shown on the approval card with the rows it creates.
  ASSERT_NO_FATAL_FAILURE(confirm_import());
  EXPECT_EQ(admin_->run(kForms), ""); // the rehearsal wrote nothing
  const std::string card =
      control.ask(eval("return document.querySelector('[data-dialog=\"write-approval\"]').innerText"))["value"]
          .get<std::string>();
  EXPECT_EQ(card.find(" 0 erstellt"), std::string::npos) << card;
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-approval.png"));
  ASSERT_NO_FATAL_FAILURE(approve_import());

  // Sent and verified: the console ends with the landed import, the card offers no second import.
  const std::string result = "(document.querySelector('[data-forms-console] [data-result]')?.textContent ?? '')";
  EXPECT_TRUE(until(control, "return " + result + " === 'Importiert \u2013 die Formulare sind in vireon'"))
      << page_text(control) << program_->log();
  EXPECT_FALSE(control.ask(eval("return !!document.querySelector('[data-confirm-import]')"))["value"].get<bool>());
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-after-approval.png"));

  // The practice server took the block once: one form, its rows created, both boxes linked to each
  // other; the approval's audit row counts the rows created, as the card did.
  EXPECT_EQ(practice_->commits(), 1u);
  EXPECT_EQ(admin_->run("SELECT count(*) FROM change WHERE entitytype = 'Formulartyp' AND dtype = 'Create'"), "1\n");
  const std::string created = admin_->run("SELECT count(*) FROM change WHERE dtype = 'Create'");
  ASSERT_NE(created, "0\n");
  // The approval's row comes first with the rows planned, then the result's with the rows written.
  Json audit;
  Json written;
  {
    std::lock_guard lock(audit_mutex_);
    ASSERT_EQ(audits_.size(), 2u) << program_->log();
    audit = audits_[0];
    written = audits_[1];
  }
  EXPECT_EQ(audit["p_outcome"], "approved");
  EXPECT_EQ(audit["p_tool_name"], "vireon_forms_import");
  EXPECT_EQ(std::to_string(audit.value("p_rows_created", 0)) + "\n", created) << audit.dump();
  EXPECT_EQ(written["p_outcome"], "succeeded");
  EXPECT_EQ(std::to_string(written.value("p_rows_created", 0)) + "\n", created) << written.dump();
  EXPECT_NE(card.find(std::to_string(audit.value("p_rows_created", 0)) + " erstellt"), std::string::npos) << card;
  const std::vector<Json> kept = kept_verdicts();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].value("outcome", ""), "live_landed") << kept[0].dump();

  // Started again, the chat shows the kept record as the import-result card.
  quit();
  control_.reset();
  program_.reset();
  ASSERT_NO_FATAL_FAILURE(start_program("forms-import-again", data_));
  ASSERT_NO_FATAL_FAILURE(open_chat());
  ASSERT_TRUE(
      until(*control_, "return !!document.querySelector('[data-import-result=\"live_landed\"] [data-verdict]')"))
      << page_text(*control_) << program_->log();
  const Json verdict = control_->ask(
      eval("return document.querySelector('[data-import-result=\"live_landed\"] [data-verdict]').innerText"));
  EXPECT_NE(verdict["value"].get<std::string>().find("\u00abEINW1\u00bb \u2013 Einwilligung"), std::string::npos)
      << verdict.dump();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(*control_, "main", "forms-program-after-restart.png"));
  quit();
}

// A form the connector refuses to plan (a field whose kind is no number): the run fails before its
// first line, and the chat's console says what failed and what to do.
TEST_F(FormsImportProgram, APlanTheConnectorRefusesIsShownInTheChat) {
  Json form = forms::test::two_page_form();
  form["pages"][0]["fields"][0]["modus"] = "Text";
  web_.answer_parse_upload(200, to_json_text(Json{{"spec", form}}));
  ASSERT_NO_FATAL_FAILURE(drop_and_consent("forms-import-refused", std::string("forms-program-practice-dialog.png")));
  Control& control = *control_;
  const std::string output = "(document.querySelector('[data-forms-console] [data-output]')?.innerText ?? '')";
  ASSERT_TRUE(until(control, "return " + output + ".includes('Das Formular konnte nicht geplant werden: ')"))
      << page_text(control) << program_->log();
  const std::string shown = control.ask(eval("return " + output))["value"].get<std::string>();
  EXPECT_NE(shown.find("modus"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Prüfe die Verbindung zur Praxis"), std::string::npos) << shown;
  EXPECT_FALSE(control.ask(eval("return !!document.querySelector('[data-answers-card]')"))["value"].get<bool>());
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-plan-refused.png"));
  EXPECT_EQ(admin_->run(kForms), "");
  quit();
  EXPECT_NE(program_->log().find("could not be run"), std::string::npos) << program_->log();
}

// "live": the program sends the block to the practice server at the practice's host (127.0.0.1) on its
// fixed port, where the fake practice server commits it into the practice's `change` table. The first
// send is refused with nothing written, a verdict that invites another attempt; the second lands, and
// the verdict is shown in the console and, from the record kept in the chat, as the import-result card.
TEST_F(FormsImportProgram, ALiveImportRefusedOnceIsConfirmedAgainAndItsLandedVerdictIsShown) {
  ASSERT_NO_FATAL_FAILURE(start_practice_server());
  testing::FakePracticeServer& practice = *practice_;
  practice.behave({.status = 422, .commit = false});
  ASSERT_NO_FATAL_FAILURE(plan_dropped_form("forms-import-live"));
  Control& control = *control_;

  ASSERT_NO_FATAL_FAILURE(confirm_import());
  ASSERT_NO_FATAL_FAILURE(approve_import());
  // Refused: the console says so with the server's status, nothing is in the practice, and the card
  // takes another confirmation.
  const std::string output = "(document.querySelector('[data-forms-console] [data-output]')?.innerText ?? '')";
  EXPECT_TRUE(until(control, "return " + output + ".includes('422')")) << page_text(control);
  EXPECT_TRUE(until(control, "const b = document.querySelector('[data-confirm-import]'); return !!b && !b.disabled"))
      << page_text(control);
  EXPECT_EQ(practice.commits(), 1u);
  EXPECT_EQ(admin_->run("SELECT count(*) FROM change"), "0\n");
  // The plan's first line counts the one form of two pages as one form; the end says nothing landed.
  const std::string result = "(document.querySelector('[data-forms-console] [data-result]')?.textContent ?? '')";
  EXPECT_TRUE(until(control, "return " + output + ".startsWith('1 Formular wird')")) << page_text(control);
  EXPECT_TRUE(until(control, "return " + result + ".startsWith('Nicht importiert')")) << page_text(control);
  // The card says why, in the verdict's words.
  EXPECT_TRUE(until(control,
                    "return (document.querySelector('[data-answers-card] [data-card-reason]')?.textContent ?? '')"
                    ".includes('422')"))
      << page_text(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-live-refused.png"));

  // The second attempt lands.
  practice.behave({});
  ASSERT_NO_FATAL_FAILURE(confirm_import());
  ASSERT_NO_FATAL_FAILURE(approve_import());
  const std::string named = "«EINW1» – Einwilligung";
  EXPECT_TRUE(until(control, "return " + output + ".includes(" + Json(named).dump() + ")")) << page_text(control);
  EXPECT_FALSE(control.ask(eval("return !!document.querySelector('[data-answers-card]')"))["value"].get<bool>());
  // The console's end says the import landed, never that nothing was written yet.
  EXPECT_TRUE(until(control, "return " + result + " === 'Importiert – die Formulare sind in vireon'"))
      << page_text(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-live-verdict.png"));

  // The practice holds the form as one created Formulartyp of this person's client, under the ident the
  // kept verdict names; the audit rows: the refused attempt's approval and failure, then the approval.
  EXPECT_EQ(practice.commits(), 2u);
  const std::string ident = admin_->run("SELECT entityid FROM change WHERE entitytype = 'Formulartyp'");
  ASSERT_EQ(std::count(ident.begin(), ident.end(), '\n'), 1) << ident;
  const std::string clients = admin_->run("SELECT DISTINCT clientid FROM change");
  EXPECT_TRUE(clients.ends_with("/anna@example.test\n")) << clients;
  EXPECT_EQ(audit_outcomes(), (std::vector<std::string>{"approved", "failed", "approved", "succeeded"}))
      << program_->log();
  const std::vector<Json> kept = kept_verdicts();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].value("outcome", ""), "verify_refused_nothing_written") << kept[0].dump();
  EXPECT_EQ(kept[1].value("outcome", ""), "live_landed") << kept[1].dump();
  EXPECT_EQ(kept[1].value("ident", Json()).dump() + "\n", ident) << kept[1].dump();
  EXPECT_EQ(kept[1].value("kuerzel", ""), "EINW1");

  // The chat opened again shows the kept record as the import-result card instead of the console.
  ASSERT_TRUE(control.ask(eval("location.hash = '#/chats'; return true")).value("ok", false));
  ASSERT_TRUE(until(control, "return !document.querySelector('[data-chat-view]')")) << page_text(control);
  ASSERT_TRUE(
      control.ask(eval(std::string("location.hash = '#/chat/") + kSessionId + "'; return true")).value("ok", false));
  ASSERT_TRUE(until(control, "return !!document.querySelector('[data-import-result=\"live_landed\"] [data-verdict]')"))
      << page_text(control);
  const Json verdict = control.ask(
      eval("return document.querySelector('[data-import-result=\"live_landed\"] [data-verdict]').innerText"));
  EXPECT_NE(verdict["value"].get<std::string>().find(named), std::string::npos) << verdict.dump();
  EXPECT_FALSE(control.ask(eval("return !!document.querySelector('[data-forms-console]')"))["value"].get<bool>());
  // The refused attempt's record is its own card, above it.
  EXPECT_TRUE(
      control
          .ask(eval("return [...document.querySelectorAll('[data-import-result]')].map((c) => "
                    "c.dataset.importResult).join(' ') === 'verify_refused_nothing_written live_landed'"))["value"]
          .get<bool>())
      << page_text(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-live-import-result.png"));
  quit();
}

// A folder of 50 one-page PDFs (made here, each its own form for the fake web platform's reading) is
// dropped onto the chat: more files than a message holds, so the composer takes none and the offer card
// offers the folder's PDFs for the import. The person imports them, keeps the practice and gives the
// consent once; every file is read and every one of the 50 plans is run by the real connector, none
// found gone from the plan cache, with no second consent. Prints the time from the consent to the last
// plan's console; keeps forms-program-batch-offer.png (the offer card) and forms-program-batch-50.png.
TEST_F(FormsImportProgram, AFolderOfFiftyPdfsIsPlannedWholeWithOneConsent) {
  constexpr int kBatch = 50;
  const std::string name = "forms-import-batch";
  const auto kuerzel_of = [](int n) { return fmt::format("F{:02}", n); };
  const fs::path folder = form_folder(name, kBatch).front().parent_path();

  ASSERT_NO_FATAL_FAILURE(start_in_chat(name));
  ASSERT_NO_FATAL_FAILURE(drop_onto_window(folder));
  Control& control = *control_;

  // The composer holds 20 files a message and takes none of the 50; the offer card lists them all.
  ASSERT_TRUE(
      until(control, "return document.querySelectorAll('[data-offer-card=\"drop\"] [data-offer-file]').length === " +
                         std::to_string(kBatch)))
      << page_text(control) << program_->log();
  EXPECT_FALSE(control.ask(eval("return !!document.querySelector('[data-file-tile]')"))["value"].get<bool>());
  EXPECT_TRUE(until(control, "return document.querySelector('[data-offer-selected]')?.innerText === '50 ausgewählt'"))
      << page_text(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-batch-offer.png"));
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-offer-card=\"drop\"] [data-offer-import]"));
  ASSERT_TRUE(until(control,
                    "return !!document.querySelector('[data-dialog=\"import-target\"] [data-saved-connection] "
                    "input:checked')"))
      << page_text(control) << program_->log();
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"import-target\"] [data-use-practice]"));
  ASSERT_TRUE(
      until(control, "return !!document.querySelector('[data-dialog=\"form-consent\"] [data-consent-send-button]')"))
      << page_text(control);
  // The consent names every one of the 50 files to be sent, none refused.
  EXPECT_TRUE(until(control,
                    "return document.querySelectorAll('[data-dialog=\"form-consent\"] [data-consent-send] "
                    "[data-consent-file]').length === " +
                        std::to_string(kBatch) +
                        " && !document.querySelector('[data-consent-refused]')"
                        " && !!document.querySelector('[data-consent-file=\"formular-50.pdf\"]')"))
      << page_text(control);

  // One consent, then the 50 files are read and planned; the console ends on the last form's plan.
  const auto consented = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"form-consent\"] [data-consent-send-button]"));
  const std::string output = "(document.querySelector('[data-forms-console] [data-output]')?.innerText ?? '')";
  ASSERT_TRUE(until(control,
                    "return !!document.querySelector('[data-forms-console] [data-run-console][data-state=\"planned\"]')"
                    " && " +
                        output + ".includes('" + kuerzel_of(kBatch) +
                        "')"
                        " && !!document.querySelector('[data-answers-card] [data-summary]')",
                    240s))
      << page_text(control) << program_->log();
  const auto planned = std::chrono::steady_clock::now();
  std::printf(
      "[batch] %d PDFs from the consent to the last plan's console: %lld ms\n", kBatch,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(planned - consented).count()));

  // Every file went to the reading service once and every plan ran: the program's log has a plan run
  // for each, and no plan was gone; the consent was never asked again.
  EXPECT_EQ(web_.parse_upload_requests().size(), static_cast<std::size_t>(kBatch));
  const std::string log = program_->log();
  std::size_t runs = 0;
  for (std::size_t at = log.find("[FORMS] plan reported"); at != std::string::npos;
       at = log.find("[FORMS] plan reported", at + 1))
    ++runs;
  EXPECT_EQ(runs, static_cast<std::size_t>(kBatch)) << log;
  EXPECT_EQ(log.find("no longer available"), std::string::npos) << log;
  EXPECT_FALSE(
      control.ask(eval("return !!document.querySelector('[data-dialog=\"form-consent\"]')"))["value"].get<bool>());
  EXPECT_FALSE(
      control.ask(eval("return !!document.querySelector('[data-dialog=\"import-target\"]')"))["value"].get<bool>());
  EXPECT_FALSE(control.ask(eval("return !!document.querySelector('[data-offer-card]')"))["value"].get<bool>())
      << page_text(control);
  const std::string console_text =
      control.ask(eval("return document.querySelector('[data-forms-console]').innerText"))["value"].get<std::string>();
  EXPECT_EQ(console_text.find("nicht mehr verfügbar"), std::string::npos) << console_text;
  EXPECT_EQ(admin_->run("SELECT count(*) FROM formulartyp WHERE kuerzel LIKE 'F__'"), "0\n"); // planning wrote nothing
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-batch-50.png"));
  quit();
}

// Twelve PDFs selected in another program and dropped onto the chat at once: the composer takes them
// as twelve tiles in a row of bounded height that scrolls, each tile with its own import, and the
// offer card above the composer offers all twelve together; imported from there, one consent names
// all twelve, and the conversation stays in view throughout. Keeps forms-program-drop-12-offer.png and
// forms-program-drop-12-consent.png.
TEST_F(FormsImportProgram, TwelvePdfsDroppedAtOnceAreOfferedTogetherWithOneConsent) {
  constexpr int kDropped = 12;
  const std::vector<fs::path> files = form_folder("forms-import-drop-12", kDropped);
  backend_.set_rows(
      "chat_messages",
      {Json{{"id", uuid_v4()},
            {"session_id", kSessionId},
            {"role", "user"},
            {"content", Json::array({Json{{"type", "text"}, {"text", "Ich schicke gleich die Formulare."}}})},
            {"created_at", "2026-01-01T08:00:01.000Z"}},
       Json{{"id", uuid_v4()},
            {"session_id", kSessionId},
            {"role", "assistant"},
            {"content", Json::array({Json{{"type", "text"}, {"text", "Gern, ziehen Sie sie hierher."}}})},
            {"created_at", "2026-01-01T08:00:02.000Z"}}});
  ASSERT_NO_FATAL_FAILURE(start_in_chat("forms-import-drop-12"));
  ASSERT_NO_FATAL_FAILURE(drop_onto_window(files));
  Control& control = *control_;

  // Twelve tiles, each offering its own import; one offer card listing all twelve.
  const std::string count = std::to_string(kDropped);
  ASSERT_TRUE(until(
      control,
      "return document.querySelectorAll('[data-file-tile] [data-file-action=\"vireon.import_forms\"]')"
      ".length === " +
          count + " && document.querySelectorAll('[data-offer-card=\"drop\"] [data-offer-file]').length === " + count))
      << page_text(control) << program_->log();
  // The tiles' row is bounded and scrolls; the conversation's messages are still in view above.
  const std::string in_view =
      "const list = document.querySelector('[data-message-list]'); const row = "
      "document.querySelector('[data-file-tiles]'); if (!list || !row) return false; const box = "
      "list.getBoundingClientRect(); const said = [...list.querySelectorAll('*')].find((e) => e.childElementCount "
      "=== 0 && e.textContent.includes('ziehen Sie sie hierher')); if (!said) return false; const at = "
      "said.getBoundingClientRect(); return row.clientHeight <= 160 && row.scrollHeight > row.clientHeight && "
      "box.height >= 120 && at.bottom > box.top && at.top < box.bottom && at.bottom <= innerHeight";
  EXPECT_TRUE(until(control, in_view)) << page_text(control);
  EXPECT_TRUE(until(control, "return document.querySelector('[data-offer-selected]')?.innerText === '12 ausgewählt'"))
      << page_text(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-drop-12-offer.png"));

  // One import for the set: one consent names the twelve files.
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-offer-card=\"drop\"] [data-offer-import]"));
  ASSERT_NO_FATAL_FAILURE(keep_practice_for(kDropped));
  EXPECT_TRUE(until(control, in_view)) << page_text(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-drop-12-consent.png"));
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"form-consent\"] [data-consent-send-button]"));
  ASSERT_TRUE(until(
      control, "return document.querySelectorAll('[data-batch-form][data-form-state=\"planned\"]').length === " + count,
      120s))
      << page_text(control) << program_->log();
  EXPECT_EQ(web_.parse_upload_requests().size(), static_cast<std::size_t>(kDropped));
  EXPECT_FALSE(
      control.ask(eval("return !!document.querySelector('[data-dialog=\"form-consent\"]')"))["value"].get<bool>());
  quit();
}

// A folder of 25 PDFs: one consent, 25 forms read and planned, each shown with its state and its planned
// rows; the whole batch confirmed at once on one approval card that names all 25 forms with the rows each
// creates, nothing written before its one answer, then each form sent to the fake practice server and
// verified; the practice holds the 25 forms and the console counts 25 written. Keeps
// forms-program-batch-25-planned.png, forms-program-batch-25-approval.png and forms-program-batch-25-written.png.
TEST_F(FormsImportProgram, AFolderOfTwentyFivePdfsIsReviewedAndImportedWhole) {
  constexpr int kBatch = 25;
  const std::string count = std::to_string(kBatch);
  ASSERT_NO_FATAL_FAILURE(send_dropped_batch("forms-import-batch-25", kBatch));
  Control& control = *control_;

  // Every plan is shown: 25 forms planned, each with its rows, the last numbered at its place.
  ASSERT_TRUE(until(control,
                    "return document.querySelectorAll('[data-batch-form][data-form-state=\"planned\"] "
                    "[data-planned-rows]').length === " +
                        count + " && !document.querySelector('[data-confirm-batch]').disabled",
                    240s))
      << page_text(control) << program_->log();
  const std::string last =
      control
          .ask(eval("return document.querySelector('[data-batch-form=\"25\"] [data-planned-rows]').innerText"))["value"]
          .get<std::string>();
  EXPECT_TRUE(last.starts_with("[25/25] F25 — geplant als F25 (Felder: ")) << last;
  EXPECT_EQ(control.ask(eval("return document.querySelector('[data-confirm-batch]').innerText"))["value"],
            "Alle 25 Formulare importieren");
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-batch-25-planned.png"));
  EXPECT_EQ(admin_->run("SELECT count(*) FROM formulartyp WHERE kuerzel LIKE 'F__'"), "0\n"); // planning wrote nothing

  // The whole batch confirmed: one approval card names every form of it, and nothing is written before
  // the person's one answer.
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-confirm-batch]"));
  ASSERT_TRUE(until(control,
                    "const b = document.querySelector('[data-dialog=\"write-approval\"] [data-approve]'); "
                    "return !!b && !b.disabled && document.querySelectorAll('[data-dialog=\"write-approval\"] "
                    "[data-approval-form]').length === " +
                        count,
                    240s))
      << page_text(control) << program_->log();
  EXPECT_EQ(control.ask(eval("return document.querySelectorAll('[data-dialog=\"write-approval\"]').length"))["value"],
            1);
  EXPECT_EQ(control.ask(eval("return document.querySelector('[data-approval-forms] h3').innerText"))["value"],
            count + " Formulare werden geschrieben");
  const std::string first =
      control.ask(eval("return document.querySelector('[data-approval-form]').innerText"))["value"].get<std::string>();
  EXPECT_TRUE(first.starts_with("F01 — ")) << first;
  EXPECT_EQ(first.find(": 0 erstellt"), std::string::npos) << first;
  const std::string card =
      control.ask(eval("return document.querySelector('[data-dialog=\"write-approval\"]').innerText"))["value"]
          .get<std::string>();
  EXPECT_EQ(card.find(" 0 erstellt"), std::string::npos) << card;
  // Every form of the batch waits for this one card.
  EXPECT_EQ(control.ask(eval("return document.querySelectorAll('[data-batch-form][data-form-state=\"approving\"]')"
                             ".length"))["value"],
            kBatch);
  // The notice that the composer took none of the 25 files is closed, so the card shows whole.
  ASSERT_TRUE(control
                  .ask(eval("document.querySelectorAll('[data-sonner-toast] [data-close-button]').forEach((b) => "
                            "b.click()); return true"))
                  .value("ok", false));
  EXPECT_TRUE(until(control, "return !document.querySelector('[data-sonner-toast]')")) << page_text(control);
  // The card opened with its heading and its tool line in view, inside the chat and beside the sidebar,
  // the composer below it on the screen; the console and the batch's list scroll between them.
  EXPECT_TRUE(until(control, kApprovalHeadingInView)) << page_text(control);
  EXPECT_TRUE(feed_loaded(control)) << page_text(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-batch-25-approval.png"));
  EXPECT_EQ(practice_->commits(), 0u);
  EXPECT_TRUE(audit_outcomes().empty());
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"write-approval\"] [data-approve]"));
  ASSERT_TRUE(until(control, "return document.querySelectorAll('[data-form-verdict]').length === " + count, 240s))
      << page_text(control) << program_->log();
  // The one answer was enough: no second card came.
  EXPECT_EQ(control.ask(eval("return document.querySelectorAll('[data-dialog=\"write-approval\"]').length"))["value"],
            0);

  // Written: every form landed, the console and the batch's count say 25, the practice holds them.
  ASSERT_TRUE(until(control, "return document.querySelector('[data-batch-written]')?.dataset.batchWritten === '25'"))
      << page_text(control);
  EXPECT_EQ(
      control.ask(eval("return document.querySelectorAll('[data-form-verdict=\"live_landed\"]').length"))["value"],
      kBatch);
  EXPECT_EQ(control.ask(eval("return document.querySelector('[data-batch-written]').innerText"))["value"],
            "25 von 25 Formularen in vireon geschrieben.");
  const std::string result = "(document.querySelector('[data-forms-console] [data-result]')?.textContent ?? '')";
  EXPECT_TRUE(until(control, "return " + result + " === 'Importiert \u2013 die Formulare sind in vireon'"))
      << page_text(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-batch-25-written.png"));
  EXPECT_EQ(practice_->commits(), static_cast<std::size_t>(kBatch));
  EXPECT_EQ(admin_->run("SELECT count(*) FROM change WHERE entitytype = 'Formulartyp' AND dtype = 'Create'"),
            count + "\n");
  // Each form's approval is followed by its result, one form after the other.
  std::vector<std::string> in_order;
  for (int n = 0; n < kBatch; ++n) in_order.insert(in_order.end(), {"approved", "succeeded"});
  EXPECT_EQ(audit_outcomes(), in_order) << program_->log();
  EXPECT_EQ(kept_verdicts().size(), static_cast<std::size_t>(kBatch));
  quit();
}

// A folder of three PDFs planned as one batch: its one approval card declined writes nothing of it
// (each form's refusal audited), every form stays open, and the batch confirmed again on a new card
// writes all three.
TEST_F(FormsImportProgram, ABatchDeclinedOnItsOneCardWritesNothingAndIsConfirmedAgain) {
  constexpr int kBatch = 3;
  const std::string count = std::to_string(kBatch);
  ASSERT_NO_FATAL_FAILURE(send_dropped_batch("forms-import-batch-declined", kBatch));
  Control& control = *control_;
  const std::string ready = "const b = document.querySelector('[data-confirm-batch]'); return !!b && !b.disabled";
  const std::string card_of_all =
      "const b = document.querySelector('[data-dialog=\"write-approval\"] [data-approve]'); "
      "return !!b && !b.disabled && document.querySelectorAll('[data-approval-form]')"
      ".length === " +
      count;
  ASSERT_TRUE(until(control, ready, 120s)) << page_text(control) << program_->log();

  ASSERT_NO_FATAL_FAILURE(click(control, "[data-confirm-batch]"));
  ASSERT_TRUE(until(control, card_of_all, 120s)) << page_text(control) << program_->log();
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"write-approval\"] [data-deny]"));
  ASSERT_TRUE(
      until(control, "return document.querySelectorAll('[data-answers-card] [data-card-reason]').length === " + count))
      << page_text(control) << program_->log();
  ASSERT_TRUE(until(control, ready)) << page_text(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-batch-declined.png"));
  EXPECT_EQ(practice_->commits(), 0u);
  EXPECT_EQ(admin_->run("SELECT count(*) FROM change"), "0\n");
  EXPECT_EQ(audit_outcomes(), std::vector<std::string>(kBatch, "denied")) << program_->log();
  EXPECT_EQ(control.ask(eval("return document.querySelectorAll('[data-form-verdict]').length"))["value"], 0);

  // Confirmed again: a new card, one answer, every form written.
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-confirm-batch]"));
  ASSERT_TRUE(until(control, card_of_all, 120s)) << page_text(control) << program_->log();
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"write-approval\"] [data-approve]"));
  ASSERT_TRUE(until(
      control, "return document.querySelector('[data-batch-written]')?.dataset.batchWritten === '" + count + "'", 120s))
      << page_text(control) << program_->log();
  EXPECT_EQ(practice_->commits(), static_cast<std::size_t>(kBatch));
  std::vector<std::string> outcomes(kBatch, "denied");
  for (int n = 0; n < kBatch; ++n) outcomes.insert(outcomes.end(), {"approved", "succeeded"});
  EXPECT_EQ(audit_outcomes(), outcomes) << program_->log();
  quit();
}

// A quick person confirms the batch the moment its button is enabled, and again the moment it is after
// declining the card: each time every form of the batch goes onto the card.
TEST_F(FormsImportProgram, ABatchConfirmedTheMomentItsButtonIsEnabledSendsEveryForm) {
  constexpr int kBatch = 3;
  const std::string count = std::to_string(kBatch);
  ASSERT_NO_FATAL_FAILURE(send_dropped_batch("forms-import-batch-quick", kBatch));
  Control& control = *control_;
  const std::string card_of_all =
      "const b = document.querySelector('[data-dialog=\"write-approval\"] [data-approve]'); "
      "return !!b && !b.disabled && document.querySelectorAll('[data-approval-form]').length === " +
      count;
  const std::string on_the_card =
      "return document.querySelectorAll('[data-batch-form][data-form-state=\"approving\"]').length === " + count;

  ASSERT_NO_FATAL_FAILURE(click_the_moment_enabled(control, "[data-confirm-batch]"));
  ASSERT_TRUE(until(control, card_of_all, 120s)) << page_text(control) << program_->log();
  EXPECT_TRUE(until(control, on_the_card)) << page_text(control);

  ASSERT_NO_FATAL_FAILURE(click_the_moment_enabled(control, "[data-confirm-batch]"));
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"write-approval\"] [data-deny]"));
  ASSERT_TRUE(until(control, card_of_all, 120s)) << page_text(control) << program_->log();
  EXPECT_TRUE(until(control, on_the_card)) << page_text(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "forms-program-batch-quick-approval.png"));
  ASSERT_NO_FATAL_FAILURE(click(control, "[data-dialog=\"write-approval\"] [data-approve]"));
  ASSERT_TRUE(until(
      control, "return document.querySelector('[data-batch-written]')?.dataset.batchWritten === '" + count + "'", 120s))
      << page_text(control) << program_->log();
  EXPECT_EQ(practice_->commits(), static_cast<std::size_t>(kBatch));
  quit();
}

} // namespace
} // namespace corvella
