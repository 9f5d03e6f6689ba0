// The bridge's byte path in the real program: its real page calls the knowledge-file commands through
// window.__CORVELLA__.invokeBytes, the shell serves them under the pages' own scheme, and the real
// commands reach the fake web platform. A 10 MiB upload arrives there byte for byte; a 25 MiB PDF
// comes back to the page as a byte buffer (handed over through shared memory by the web process
// extension, and in the answer's body to a page that does not ask for that) and is saved, under its
// header name, into HOME/Downloads.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "ui/program_driver.hpp"
#include "util/atomic_file.hpp"

namespace corvella {
namespace {

using namespace corvella::ui_driver;
using testing::FakeHttpServer;

constexpr std::size_t kMiB = 1024 * 1024;

// Byte i is (i * 31 + 7) mod 251, on both sides.
std::string pattern(std::size_t length) {
  std::string bytes(length, '\0');
  // The values run from 0 to 250 and repeat every 251 bytes: byte 0 is 7 and byte 8 is 255 mod
  // 251, so 4. As 251 does not divide a power-of-two block size, a lost, repeated or swapped block
  // shifts the pattern and is noticed.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 251);
  return bytes;
}

// Starts the transfers in an async function and returns true at once; results collect in
// window.__kf. done is set after the catch too, so a failure ends the wait instead of running into
// the time limit. The last save is meant to be refused, and its rejection is turned into a plain
// value so that it does not land in error. The file name is percent-encoded to keep the header
// ASCII.
const char* kPageScript = R"(
  const pattern = (length) => {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = (i * 31 + 7) % 251;
    return bytes;
  };
  const bridge = window.__CORVELLA__;
  const kf = (window.__kf = { done: false });
  (async () => {
    try {
      const file = pattern(10 * 1024 * 1024);
      let started = performance.now();
      kf.upload = await bridge.invokeBytes('upload_knowledge_file', file,
        { args: { fileName: 'Bericht "Q1".pdf', fileType: 'application/pdf', organizationId: 'org-7' } });
      kf.uploadMs = performance.now() - started;
      started = performance.now();
      const pdf = await bridge.invokeBytes('knowledge_pdf',
        new TextEncoder().encode(JSON.stringify({ title: 'Ärztebrief', content: 'x', contentFormat: 'html', dateLabel: 'heute', lang: 'de' })));
      kf.pdfMs = performance.now() - started;
      kf.pdfIsBytes = pdf instanceof Uint8Array;
      kf.pdfLength = pdf.length;
      kf.sharedMemory = window.__CORVELLA_SHARED_MEMORY__ === true;
      // Without asking for the shared-memory hand-over, the same answer comes in the body.
      const direct = await fetch('/__bridge/knowledge_pdf', { method: 'POST', body: '{"title":"x"}' });
      kf.directType = direct.headers.get('content-type');
      const inBody = new Uint8Array(await direct.arrayBuffer());
      kf.sameInBody = inBody.length === pdf.length && inBody.every((b, i) => b === pdf[i]);
      kf.saved = await bridge.invokeBytes('knowledge_save_download', pdf,
        { headers: { 'x-file-name': encodeURIComponent('Ärztebrief') } });
      kf.refused = await bridge.invokeBytes('knowledge_save_download', new Uint8Array(0),
        { headers: { 'x-file-name': 'leer' } }).then(() => 'saved', (reason) => reason);
    } catch (e) {
      kf.error = String(e);
    }
    kf.done = true;
  })();
  return true)";

TEST(KnowledgeFilesProgram, BytesTravelTheBytePathOfTheRealProgram) {
  if (!have_display()) GTEST_SKIP() << "no display";
  testing::FakeBackend backend;
  testing::FakeWebPlatform web;
  // The PDF header line is 9 bytes long, so the whole answer is exactly 25 MiB.
  const std::string pdf = "%PDF-1.7\n" + pattern(25 * kMiB - 9);
  web.answer_pdf_with(FakeHttpServer::respond(200, pdf, "application/pdf"));
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  const auto home = run_dir() / "knowledge-files-byte-path-home";
  // Clears what an earlier run saved, so the PDF found at the end must come from this one.
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);

  // HOME points into the fresh directory, which is where Downloads is expected. The program is
  // declared after the two fakes and so is destroyed before them, while they can still answer.
  Program program("knowledge-files-byte-path", "control.sock", {}, "ui_signed_in_program",
                  signed_in_settings(backend, token, {{"HARNESS_WEB_URL", web.base_url()}, {"HOME", home.string()}}));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  const auto until = [&](const std::string& script) {
    return control.until_true(eval(script), std::chrono::seconds(120));
  };
  // The page script uses the bridge as soon as it runs, so the bridge has to exist first.
  ASSERT_TRUE(until("return !!window.__CORVELLA__ && typeof window.__CORVELLA__.invokeBytes === 'function'"))
      << program.log();
  control.ask(eval(kPageScript));
  // The previous call returned before the transfers ended; reading the results earlier would give
  // a half-filled object.
  ASSERT_TRUE(until("return window.__kf.done")) << program.log();
  const Json kf = control.ask(eval("return window.__kf"))["value"];
  // Checked first because an exception in the script leaves the later members unset, and its text
  // explains more than their mismatches would.
  ASSERT_FALSE(kf.contains("error")) << kf.dump() << program.log();

  ASSERT_EQ(web.uploads().size(), 1u);
  EXPECT_EQ(web.uploads()[0].bytes, pattern(10 * kMiB));
  EXPECT_EQ(web.uploads()[0].file_name, "Bericht \"Q1\".pdf");
  EXPECT_EQ(web.uploads()[0].organization_id, "org-7");
  EXPECT_EQ(kf["upload"]["success"], true);
  EXPECT_EQ(kf["upload"]["document"]["id"], "doc-1");

  EXPECT_EQ(kf["pdfIsBytes"], true);
  EXPECT_EQ(kf["pdfLength"], pdf.size());
  EXPECT_EQ(kf["sharedMemory"], true) << "the web process extension was not loaded";
  EXPECT_EQ(kf["directType"], "application/octet-stream");
  EXPECT_EQ(kf["sameInBody"], true);
  // One request came through invokeBytes and one from the direct fetch, in that order.
  ASSERT_EQ(web.pdf_requests().size(), 2u);
  // The page sent title first, but the platform gets the keys in alphabetical order, so the body
  // is compared in that form and not as it was typed.
  EXPECT_EQ(web.pdf_requests()[0].body,
            R"({"content":"x","contentFormat":"html","dateLabel":"heute","lang":"de","title":"Ärztebrief"})");
  // The header carried the name percent-encoded and without an extension; the saved file has it
  // decoded, with .pdf added.
  const auto saved = home / "Downloads" / "Ärztebrief.pdf";
  EXPECT_EQ(kf["saved"], saved.string());
  EXPECT_EQ(read_whole_file(saved).value(), pdf);
  // The refusal reaches the page as the error's JSON text in a string, not as an object.
  EXPECT_EQ(kf["refused"],
            R"({"code":"VALIDATION_ERROR","message":"Validation error: The PDF is empty","details":null})");
  // The timings are only printed; no limit is set on them, so a slow machine does not fail the
  // test.
  std::printf("10 MiB upload round trip %.1f ms, 25 MiB PDF round trip %.1f ms\n", kf["uploadMs"].get<double>(),
              kf["pdfMs"].get<double>());

  control.ask(Json{{"op", "quit"}});
  program.wait_exit(std::chrono::seconds(20));
}

} // namespace
} // namespace corvella
