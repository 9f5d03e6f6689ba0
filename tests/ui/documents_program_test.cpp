// The real program in its test mode, signed in against the fake cloud: a knowledge document that is an
// uploaded Word file opens on its document page in the file viewer, read through the program's own
// documents command, and the viewer's download saves the original from the fake storage into the
// download folder with the toast naming it. A colleague's document stored as Markdown reads rendered
// (its heading, list and table) on its page, in the dock and in the search window's preview, read-only
// with the notice. Keeps document-program-file.png, document-program-downloaded.png,
// document-program-markdown-page.png, document-program-markdown-dock.png and
// document-program-markdown-search.png in ${CORVELLA_TEST_RUN_DIR}/ui.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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

constexpr const char* kPerson = "6f1c9a52-3d7e-4b8a-9c21-5e4d3b2a1f00";
constexpr const char* kOrganization = "8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d";
constexpr const char* kDocument = "4a1b2c3d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* kVersion = "9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f";
// Not a real Word file: the viewer does not look inside one, and the download keeps the bytes as they are.
constexpr const char* kWordBytes = "PK\x03\x04 Befund als Word-Datei";

void seed_person(testing::FakeBackend& backend) {
  seed_person_in_organization(backend, kPerson, kOrganization, true);
  backend.start();
}

// The uploaded Word file as the knowledge document API keeps it, with its original in the storage.
void seed_document(testing::FakeWebPlatform& web) {
  web.put_stored_file({kDocument, "Befund.docx", kWordBytes});
  web.put_knowledge_document(Json{{"id", kDocument},
                                  {"versionId", kVersion},
                                  {"revision", 1},
                                  {"title", "Befund"},
                                  {"content", ""},
                                  {"content_format", "html"},
                                  {"tags", Json::array()},
                                  {"fileType", "docx"},
                                  {"organizationId", kOrganization},
                                  {"sharedWithRoles", Json::array()},
                                  {"sharedWithUsers", Json::array()},
                                  {"updatedAt", "2026-01-02T10:00:00Z"},
                                  {"createdByName", "Anna Berg"},
                                  {"isOwner", true},
                                  {"originalFileUrl", web.storage_link(kDocument)},
                                  {"capabilities", {{"canEdit", true}, {"canShare", true}, {"canDelete", true}}}});
}

template <typename Check>
bool wait_until(Check check, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!check() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polls the disk
  return check();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DocumentsProgram, AWordDocumentOpensInTheFileViewerAndItsDownloadSavesTheOriginal) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_person(backend);
  testing::FakeWebPlatform web;
  seed_document(web);
  web.server().start();
  const std::string token = backend.issue_token(kPerson, "anna@example.test");
  const fs::path downloads = run_dir() / "ui-test-mode" / "documents-downloads";
  fs::remove_all(downloads);
  fs::create_directories(downloads);
  Program program("documents", "control.sock", {}, "ui_signed_in_program",
                  signed_in_settings(backend, token,
                                     {{"HARNESS_WEB_URL", web.base_url()}, {"XDG_DOWNLOAD_DIR", downloads.string()}}));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell.value("ok", false) && shell["value"].is_string()) << shell.dump() << program.log();

  ASSERT_TRUE(control.ask(eval(std::string("location.hash = '#/documents/") + kDocument + "'; return true"))
                  .value("ok", false));
  const Json viewer = control.ask_until(
      eval(R"(const file = document.querySelector('[data-document-file="docx"] [data-file-viewer-state="word"]');
              if (!file) return null;
              return { name: file.querySelector('h3')?.textContent ?? '',
                       download: !!file.querySelector('[data-file-download]') };)"),
      [](const Json& v) { return v.is_object(); }, std::chrono::seconds(30));
  ASSERT_TRUE(viewer["value"].is_object()) << viewer.dump() << program.log();
  EXPECT_EQ(viewer["value"]["name"], "Befund");
  EXPECT_EQ(viewer["value"]["download"], true);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "document-program-file.png"));

  ASSERT_TRUE(
      control.ask(eval("document.querySelector('[data-file-download]').click(); return true")).value("ok", false));
  const fs::path saved = downloads / "Befund.docx";
  ASSERT_TRUE(wait_until([&] { return fs::exists(saved) && read_file(saved) == kWordBytes; }, std::chrono::seconds(30)))
      << program.log();
  const Json toast = control.ask_until(
      eval("return [...document.querySelectorAll('[data-sonner-toast]')].some((t) => "
           "t.textContent.includes('Befund.docx'))"),
      [](const Json& v) { return v == true; }, std::chrono::seconds(30));
  EXPECT_EQ(toast["value"], true) << toast.dump() << program.log();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "document-program-downloaded.png"));
  // The original came from the storage through the signed link the web platform handed out.
  EXPECT_FALSE(web.storage_requests().empty());
}

constexpr const char* kMarkdownDocument = "5b2c3d4e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
constexpr const char* kHygieneplan =
    "# Hygieneplan\n\nFlächendesinfektion täglich nach der Sprechstunde.\n\n## Bereiche\n\n- Böden\n- Türgriffe\n\n"
    "| Bereich | Mittel |\n|---|---|\n| Praxis | Alkohol |\n| Labor | <b>Chlor</b> |\n";

// What a shown Markdown text holds: its first heading, its list items and table cells, whether raw
// HTML stayed text and whether it can be edited; null while `root` is not there.
std::string markdown_shape(const std::string& root) {
  return "const c = document.querySelector(" + Json(root).dump() +
         "); if (!c || !c.querySelector('table')) return null; return { h1: c.querySelector('h1')?.textContent ?? '', "
         "items: [...c.querySelectorAll('li')].map((e) => e.textContent.trim()), cells: "
         "[...c.querySelectorAll('td')].map((e) => e.textContent.trim()), bold: !!c.querySelector('b'), editable: "
         "!!c.closest('body').querySelector('[contenteditable=\"true\"]') };";
}

void expect_rendered(const Json& answer) {
  ASSERT_TRUE(answer["value"].is_object()) << answer.dump();
  const Json& shape = answer["value"];
  EXPECT_EQ(shape["h1"], "Hygieneplan");
  EXPECT_EQ(shape["items"], Json::array({"Böden", "Türgriffe"}));
  EXPECT_EQ(shape["cells"], Json::array({"Praxis", "Alkohol", "Labor", "<b>Chlor</b>"}));
  EXPECT_EQ(shape["bold"], false);
}

TEST(DocumentsProgram, AMarkdownDocumentReadsRenderedOnItsPageInTheDockAndInTheSearchPreview) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_person(backend);
  testing::FakeWebPlatform web;
  web.put_knowledge_document(Json{{"id", kMarkdownDocument},
                                  {"versionId", kVersion},
                                  {"revision", 1},
                                  {"title", "Hygieneplan"},
                                  {"content", kHygieneplan},
                                  {"content_format", "markdown"},
                                  {"tags", Json::array()},
                                  {"fileType", nullptr},
                                  {"organizationId", kOrganization},
                                  {"sharedWithRoles", Json::array({"member"})},
                                  {"sharedWithUsers", Json::array()},
                                  {"updatedAt", "2026-01-02T10:00:00Z"},
                                  {"createdByName", "Anna Berg"},
                                  {"isOwner", true},
                                  {"capabilities", {{"canEdit", true}, {"canShare", true}, {"canDelete", true}}}});
  web.server().start();
  const std::string token = backend.issue_token(kPerson, "anna@example.test");
  Program program("documents-markdown", "control.sock", {}, "ui_signed_in_program",
                  signed_in_settings(backend, token, {{"HARNESS_WEB_URL", web.base_url()}}));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell.value("ok", false) && shell["value"].is_string()) << shell.dump() << program.log();
  const auto rendered = [](const Json& v) { return v.is_object(); };

  // Its page: rendered, read-only, under the notice that the editor cannot keep it.
  ASSERT_TRUE(control.ask(eval(std::string("location.hash = '#/documents/") + kMarkdownDocument + "'; return true"))
                  .value("ok", false));
  const Json page = control.ask_until(eval(markdown_shape("[data-document-read] [data-document-content]")), rendered,
                                      std::chrono::seconds(30));
  ASSERT_NO_FATAL_FAILURE(expect_rendered(page)) << program.log();
  EXPECT_EQ(page["value"]["editable"], false);
  EXPECT_TRUE(
      control.ask(eval("return !!document.querySelector('[data-document-read] [data-document-notice]')"))["value"]
          .get<bool>());
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "document-program-markdown-page.png"));

  // The dock beside the knowledge base shows it the same way.
  ASSERT_TRUE(control.ask(eval(std::string("location.hash = '#/knowledge?doc=") + kMarkdownDocument + "'; return true"))
                  .value("ok", false));
  const Json dock = control.ask_until(
      eval(markdown_shape(std::string("[data-document-dock=\"") + kMarkdownDocument + "\"] [data-document-content]")),
      rendered, std::chrono::seconds(30));
  ASSERT_NO_FATAL_FAILURE(expect_rendered(dock)) << program.log();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "document-program-markdown-dock.png"));

  // The search window previews it rendered, not empty.
  ASSERT_TRUE(control.ask(eval("location.hash = '#/knowledge'; return true")).value("ok", false));
  ASSERT_TRUE(control.ask_until(
                  eval("const n = document.querySelector('[data-nav=\"search\"]'); if (!n) return "
                       "false; n.click(); return true"),
                  [](const Json& v) { return v == true; }, std::chrono::seconds(30))["value"] == true);
  const Json preview = control.ask_until(eval(markdown_shape("[data-search-preview] [data-preview=\"content\"]")),
                                         rendered, std::chrono::seconds(30));
  ASSERT_NO_FATAL_FAILURE(expect_rendered(preview)) << program.log();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "document-program-markdown-search.png"));
}

} // namespace
} // namespace corvella
