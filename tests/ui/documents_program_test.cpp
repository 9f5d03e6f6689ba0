// The real program in its test mode, signed in against the fake cloud: a knowledge document that is an
// uploaded Word file opens on its document page in the file viewer, read through the program's own
// documents command, and the viewer's download saves the original from the fake storage into the
// download folder with the toast naming it. Keeps document-program-file.png and
// document-program-downloaded.png in ${CORVELLA_TEST_RUN_DIR}/ui.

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

} // namespace
} // namespace corvella
