// The real program in its test mode, signed in against the fake cloud: a note typed while the notes
// service answers 503 is kept as a local draft file only its owner may read (mode 0600); started again
// with the service healthy, the sign-in's draft sweep sends it and the file is gone. Keeps the note page
// with its unsaved text and the failure as ${CORVELLA_TEST_RUN_DIR}/ui/note-offline-draft.png.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"

namespace corvella {
namespace {

using namespace ui_driver;

// The draft store names its folders and files by canonical UUIDs only: the person, the organisation
// and the note all have one.
constexpr const char* kPerson = "6f1c9a52-3d7e-4b8a-9c21-5e4d3b2a1f00";
constexpr const char* kOrganization = "8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d";
constexpr const char* kNote = "2d4f6a8c-1b3e-4d5f-8a7c-9e0b1d2c3f4a";

// The signed-in person in one organisation, with no chats.
void seed_person(testing::FakeBackend& backend) {
  seed_person_in_organization(backend, kPerson, kOrganization, false);
  backend.start();
}

// The draft file of the note, wherever below the data folder the store keeps it.
std::optional<fs::path> draft_file(const fs::path& data) {
  if (!fs::exists(data)) return std::nullopt;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.is_regular_file() && entry.path().filename() == std::string(kNote) + ".json") return entry.path();
  }
  return std::nullopt;
}

template <typename Check>
bool wait_until(Check check, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!check() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polls the disk and the fake
  return check();
}

TEST(NoteDraftsProgram, TextTypedWhileNotesFailIsKeptAsAPrivateDraftAndTheNextSignInSendsIt) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_person(backend);
  testing::FakeWebPlatform web;
  web.answer_notes(503, R"({"error":"unavailable"})");
  web.server().start();
  const std::string token = backend.issue_token(kPerson, "anna@example.test");
  // Both runs share one data folder, as two starts of the program on one machine do.
  const fs::path data = run_dir() / "ui-test-mode" / "note-drafts-data";
  fs::remove_all(data);
  const Settings settings =
      signed_in_settings(backend, token, {{"HARNESS_WEB_URL", web.base_url()}, {"XDG_DATA_HOME", data.string()}});
  const std::string text = "Rückruf Frau Özdemir – Termin verschieben";
  {
    Program program("note-drafts-offline", "control.sock", {}, "ui_signed_in_program", settings);
    ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
    Control control(program.socket());
    ASSERT_TRUE(control.connected());
    const Json shell = wait_for_shell_with_organization(control);
    ASSERT_TRUE(shell.value("ok", false) && shell["value"].is_string()) << shell.dump() << program.log();

    ASSERT_TRUE(control.ask(eval(std::string("location.hash = '#/notes/") + kNote + "?new=1'; return true"))
                    .value("ok", false));
    const Json editor = control.ask_until(
        eval("return !!document.querySelector('[data-note-editor] [data-editor-kind=\"note\"]')"),
        [](const Json& v) { return v == true; }, std::chrono::seconds(30));
    ASSERT_EQ(editor["value"], true) << editor.dump() << program.log();
    const Json typed = control.ask(eval(R"(
      const body = document.querySelector('[data-editor-kind="note"]');
      body.focus();
      document.execCommand('insertText', false, ')" +
                                        text + R"(');
      return body.textContent === ')" + text +
                                        R"(')"));
    ASSERT_TRUE(typed.value("ok", false) && typed["value"] == true) << typed.dump();

    ASSERT_TRUE(wait_until([&] { return draft_file(data).has_value(); }, std::chrono::seconds(30))) << program.log();
    const fs::path file = *draft_file(data);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The draft holds the typed text, made on no revision (the note was never created).
    const auto stored = parse_json([&] {
      std::ifstream in(file);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    ASSERT_TRUE(stored) << file;
    EXPECT_EQ((*stored)["noteId"], kNote);
    EXPECT_EQ((*stored)["organizationId"], kOrganization);
    EXPECT_TRUE((*stored)["baseRevision"].is_null());
    EXPECT_EQ((*stored)["contentHtml"], "<p>" + text + "</p>");
    // The create did reach the service, and failed there.
    EXPECT_TRUE(wait_until([&] { return !web.notes_requests().empty(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(web.notes().empty());
    // Once its retries are used up the page says the text is not saved, and keeps it on screen.
    const Json failed = control.ask_until(
        eval("return document.querySelector('[data-note-error]')?.dataset.noteError ?? null"),
        [](const Json& v) { return v.is_string(); }, std::chrono::seconds(30));
    EXPECT_EQ(failed["value"], "network") << failed.dump();
    keep_snapshot(control, "main", "note-offline-draft.png");
    // The program ends without a word to the page: the draft is what outlives it.
  }

  web.serve_notes();
  Program program("note-drafts-online", "control.sock", {}, "ui_signed_in_program", settings);
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  ASSERT_TRUE(wait_until([&] { return !web.notes().empty(); }, std::chrono::seconds(90))) << program.log();
  const auto notes = web.notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, kNote);
  EXPECT_EQ(notes[0].organization_id, kOrganization);
  EXPECT_EQ(notes[0].content_html, "<p>" + text + "</p>");
  EXPECT_TRUE(wait_until([&] { return !draft_file(data).has_value(); }, std::chrono::seconds(30))) << program.log();
}

} // namespace
} // namespace corvella
