// The real program in its test mode: huge PDFs made here (2,000 pages, a flate bomb of 1 GiB of spaces
// in about 1 MB, a page with a 20000 x 20000 image) are added to the new chat as a person's choice would
// be and opened in its file viewer. Each shows its pages (only those near the view drawn, without the
// image past the size limit) or the limit's message, and the program goes on answering its test socket
// and drawing its window. Keeps pdf-limits-program-pages.png, pdf-limits-program-bomb.png and
// pdf-limits-program-image.png in ${CORVELLA_TEST_RUN_DIR}/ui.

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/encoding.hpp"
#include "util/json.hpp"

namespace corvella {
namespace {

using namespace ui_driver;

constexpr const char* kPerson = "6f1c9a52-3d7e-4b8a-9c21-5e4d3b2a1f00";
constexpr const char* kOrganization = "8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d";

// The zlib form of `total` bytes of `byte`, compressed as it is made.
std::string deflated_run(std::size_t total, unsigned char byte) {
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
  const std::string chunk(4 << 20, static_cast<char>(byte));
  std::string out;
  char buffer[1 << 16];
  for (std::size_t written = 0; written < total;) {
    const std::size_t size = std::min(chunk.size(), total - written);
    written += size;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    stream.avail_in = static_cast<uInt>(size);
    const int flush = written == total ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

std::string deflated(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
  out.resize(size);
  return out;
}

// One object of a PDF: a body, or a stream with its dictionary's entries.
struct PdfObject {
  std::string body;
  std::string stream_entries;
  std::string stream;
  bool is_stream = false;
};

PdfObject stream_object(std::string entries, std::string data) {
  return PdfObject{"", std::move(entries), std::move(data), true};
}

std::string pdf_of(const std::vector<PdfObject>& objects) {
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n";
    if (objects[i].is_stream) {
      pdf += "<< " + objects[i].stream_entries + " /Length " + std::to_string(objects[i].stream.size()) +
             " >>\nstream\n" + objects[i].stream + "\nendstream\nendobj\n";
    } else {
      pdf += objects[i].body + "\nendobj\n";
    }
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

const char* kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string many_pages_pdf() {
  std::vector<PdfObject> objects;
  std::string kids;
  for (int n = 0; n < 2000; ++n) kids += std::to_string(5 + n) + " 0 R ";
  objects.push_back({"<< /Type /Catalog /Pages 2 0 R >>"});
  objects.push_back({"<< /Type /Pages /Kids [" + kids + "] /Count 2000 >>"});
  objects.push_back(stream_object("/Filter /FlateDecode", deflated("BT /F1 36 Tf 72 700 Td (A page of many) Tj ET")));
  objects.push_back({kFont});
  for (int n = 0; n < 2000; ++n) {
    objects.push_back(
        {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R /Resources << /Font << "
         "/F1 4 0 R >> >> >>"});
  }
  return pdf_of(objects);
}

// One page whose content stream is 1 GiB of spaces.
std::string flate_bomb_pdf() {
  return pdf_of({{"<< /Type /Catalog /Pages 2 0 R >>"},
                 {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                 {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"},
                 stream_object("/Filter /FlateDecode", deflated_run(std::size_t{1} << 30, 0x20))});
}

std::string huge_image_pdf() {
  constexpr std::size_t kSide = 20000;
  return pdf_of(
      {{"<< /Type /Catalog /Pages 2 0 R >>"},
       {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
        "/XObject << /Im1 6 0 R >> >> >>"},
       stream_object("/Filter /FlateDecode",
                     deflated("q 500 0 0 500 56 200 cm /Im1 Do Q BT /F1 24 Tf 72 740 Td (A huge image) Tj ET")),
       {kFont},
       stream_object("/Type /XObject /Subtype /Image /Width 20000 /Height 20000 /ColorSpace /DeviceGray "
                     "/BitsPerComponent 1 /Filter /FlateDecode",
                     deflated_run(kSide / 8 * kSide, 0x55))});
}

// Hands the file to the page in pieces (a request line holds at most 1 MiB) and adds it to the new
// chat's file picker as a person's choice would be.
void add_to_new_chat(Control& control, const std::string& name, const std::string& bytes) {
  const std::string encoded = base64_encode(bytes);
  ASSERT_TRUE(control.ask(eval("window.__pdfParts = []; return true")).value("ok", false));
  constexpr std::size_t kPiece = 512 * 1024;
  for (std::size_t at = 0; at < encoded.size(); at += kPiece) {
    const Json part =
        control.ask(eval("window.__pdfParts.push(" + Json(encoded.substr(at, kPiece)).dump() + "); return true"));
    ASSERT_TRUE(part.value("ok", false)) << part.dump();
  }
  const Json added = control.ask_until(
      eval(R"js(
    const input = document.querySelector('[data-view="new-chat"] input[type=file]');
    if (!input) return false;
    const binary = atob(window.__pdfParts.join(''));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    window.__pdfParts = [];
    const chosen = new DataTransfer();
    chosen.items.add(new File([bytes], )js" +
           Json(name).dump() + R"js(, { type: 'application/pdf' }));
    input.files = chosen.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return true;)js"),
      [](const Json& v) { return v == true; }, std::chrono::seconds(30));
  ASSERT_EQ(added["value"], true) << added.dump();
  const Json opened = control.ask_until(
      eval("const t = document.querySelector(" + Json("[data-tile=\"" + name + "\"]").dump() +
           "); t?.click(); return !!t"),
      [](const Json& v) { return v == true; }, std::chrono::seconds(30));
  ASSERT_EQ(opened["value"], true) << opened.dump();
}

// The program answers a request of its test socket, and its window draws a frame.
void expect_answering(Control& control) {
  const auto asked = Clock::now();
  const Json answer =
      control.ask(eval("return new Promise((resolve) => requestAnimationFrame(() => resolve(41 + 1)))"));
  EXPECT_EQ(answer.value("value", Json()), 42) << answer.dump();
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10));
}

TEST(PdfLimitsProgram, HugePdfsOpenInTheFileViewerAndTheProgramGoesOnAnswering) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_person_in_organization(backend, kPerson, kOrganization, true);
  backend.start();
  const std::string token = backend.issue_token(kPerson, "anna@example.test");
  Program program("pdf-limits", "control.sock", {}, "ui_signed_in_program", signed_in_settings(backend, token));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell.value("ok", false) && shell["value"].is_string()) << shell.dump() << program.log();

  // 2,000 pages: every page laid out, only those near the view drawn, also after scrolling far down.
  ASSERT_NO_FATAL_FAILURE(add_to_new_chat(control, "pages.pdf", many_pages_pdf()));
  const Json laid_out = control.ask_until(
      eval("return document.querySelector('[data-page=\"1\"][data-drawn]') ? "
           "document.querySelectorAll('[data-page]').length : 0"),
      [](const Json& v) { return v == 2000; }, ui_driver::kStepLimit);
  ASSERT_EQ(laid_out["value"], 2000) << laid_out.dump() << program.log();
  ASSERT_TRUE(control.ask(eval("document.querySelector('[data-page=\"1000\"]').scrollIntoView(); return true"))
                  .value("ok", false));
  const Json scrolled = control.ask_until(
      eval("return document.querySelector('[data-page=\"1000\"][data-drawn]') ? "
           "{ canvases: document.querySelectorAll('.pdf-page canvas').length, "
           "first: document.querySelectorAll('[data-page=\"1\"] canvas').length } : null"),
      [](const Json& v) { return v.is_object(); }, ui_driver::kStepLimit);
  ASSERT_TRUE(scrolled["value"].is_object()) << scrolled.dump() << program.log();
  EXPECT_LE(scrolled["value"]["canvases"].get<int>(), 8);
  EXPECT_EQ(scrolled["value"]["first"], 0);
  expect_answering(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "pdf-limits-program-pages.png"));

  // The flate bomb: refused with the limit's message, in the page's own words.
  ASSERT_NO_FATAL_FAILURE(add_to_new_chat(control, "bomb.pdf", flate_bomb_pdf()));
  const Json refused = control.ask_until(
      eval("return document.querySelector('[data-file-viewer-state=\"limit\"][data-pdf-limit=\"streams\"]')"
           "?.textContent ?? null"),
      [](const Json& v) { return v.is_string(); }, ui_driver::kStepLimit);
  ASSERT_TRUE(refused["value"].is_string()) << refused.dump() << program.log();
  EXPECT_EQ(refused["value"],
            "Diese PDF entpackt sich zu mehr Daten, als hier sicher angezeigt werden kann. Lade sie herunter, um sie "
            "zu öffnen.");
  expect_answering(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "pdf-limits-program-bomb.png"));

  // The 20000 x 20000 image: the page and its text are drawn, the image is left out.
  ASSERT_NO_FATAL_FAILURE(add_to_new_chat(control, "image.pdf", huge_image_pdf()));
  const Json drawn = control.ask_until(
      eval("return !!document.querySelector('[data-page=\"1\"][data-drawn]') && "
           "(document.querySelector('[data-page=\"1\"] .textLayer')?.textContent ?? '').includes('A huge image') && "
           "document.querySelectorAll('[data-page]').length === 1"),
      [](const Json& v) { return v == true; }, ui_driver::kStepLimit);
  ASSERT_EQ(drawn["value"], true) << drawn.dump() << program.log();
  expect_answering(control);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "pdf-limits-program-image.png"));

  EXPECT_TRUE(control.ask(Json{{"op", "quit"}}).value("ok", false));
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), 0) << program.log();
}

} // namespace
} // namespace corvella
