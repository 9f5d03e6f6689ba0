// Measures the bridge's byte path of the real program with the knowledge files:
//   1. a 10 MiB upload (upload_knowledge_file) from the page to the fake web platform and its answer;
//   2. a 25 MiB PDF (knowledge_pdf) from the fake web platform back to the page as a byte buffer.
// Each round trip is timed in the page (invokeBytes to its settled promise), median of 7 runs; the same
// commands called directly here, against the same fake server with the same bytes, give the native
// side's own time, and the difference is the bridge's share (page -> shell -> command and back).
// The bridge's share of the 25 MiB PDF is to stay under 200 ms.
//
// Run: xvfb-run -a build/bin/bench_knowledge_files   (a development build; not part of ctest)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "knowledge/knowledge_files.hpp"
#include "ui/program_driver.hpp"

using namespace corvella;
using namespace corvella::ui_driver;
using testing::FakeHttpServer;

namespace {

constexpr int kRuns = 7;
constexpr std::size_t kMiB = 1024 * 1024;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

template <typename F>
double direct_ms(F&& call) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto started = std::chrono::steady_clock::now();
    call();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  return median(times);
}

std::vector<double> numbers(const Json& list) {
  std::vector<double> out;
  if (list.is_array())
    for (const auto& v : list) out.push_back(v.get<double>());
  return out;
}

} // namespace

int main() {
  if (!have_display()) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 2;
  }
  testing::FakeBackend backend;
  testing::FakeWebPlatform web;
  const std::string pdf = "%PDF-1.7\n" + std::string(25 * kMiB - 9, 'p');
  web.answer_pdf_with(FakeHttpServer::respond(200, pdf, "application/pdf"));
  web.answer_upload_with(FakeHttpServer::respond(200, R"({})", "application/json"));
  const std::string token = backend.issue_token("user-1", "anna@example.test");

  // The native side alone: the same commands, the same server, the same bytes.
  knowledge::KnowledgeFileServices services;
  services.access_token = [&token] { return AppResult<std::string>(token); };
  services.web_base = web.base_url();
  const std::string file(10 * kMiB, 'f');
  const double upload_direct = direct_ms([&] {
    auto reply =
        knowledge::upload_knowledge_file(services, knowledge::FileUpload{file, "f.bin", "application/pdf", "o"});
    (void)reply;
  });
  const double pdf_direct = direct_ms([&] { (void)knowledge::knowledge_pdf(services, R"({"title":"x"})"); });

  const auto home = run_dir() / "bench-knowledge-files-home";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  Program program("bench-knowledge-files", "control.sock", {}, "ui_signed_in_program",
                  signed_in_settings(backend, token, {{"HARNESS_WEB_URL", web.base_url()}, {"HOME", home.string()}}));
  if (!wait_for_socket(program.socket(), std::chrono::seconds(60))) {
    std::fprintf(stderr, "the program did not start:\n%s\n", program.log().c_str());
    return 1;
  }
  Control control(program.socket());
  const auto until = [&](const std::string& script) {
    return control.until_true(eval(script), std::chrono::seconds(300));
  };
  if (!until("return !!window.__CORVELLA__ && typeof window.__CORVELLA__.invokeBytes === 'function'")) {
    std::fprintf(stderr, "the page has no byte path:\n%s\n", program.log().c_str());
    return 1;
  }
  control.ask(eval(R"(
    const b = (window.__bench = { upload: [], pdf: [], done: false });
    (async () => {
      const file = new Uint8Array(10 * 1024 * 1024).fill(102);
      const request = new TextEncoder().encode(JSON.stringify({ title: 'x' }));
      for (let i = 0; i < )" +
                   std::to_string(kRuns) +
                   R"(; i++) {
        let started = performance.now();
        await window.__CORVELLA__.invokeBytes('upload_knowledge_file', file,
          { args: { fileName: 'f.bin', fileType: 'application/pdf', organizationId: 'o' } });
        b.upload.push(performance.now() - started);
        started = performance.now();
        const pdf = await window.__CORVELLA__.invokeBytes('knowledge_pdf', request);
        b.pdf.push(performance.now() - started);
        if (!(pdf instanceof Uint8Array) || pdf.length !== 25 * 1024 * 1024) b.error = 'the PDF did not arrive whole';
      }
      b.done = true;
    })().catch((e) => { b.error = String(e); b.done = true; });
    return true)"));
  if (!until("return window.__bench.done")) {
    std::fprintf(stderr, "the round trips did not end\n");
    return 1;
  }
  const Json result = control.ask(eval("return window.__bench"))["value"];
  if (result.contains("error")) {
    std::fprintf(stderr, "%s\n", result["error"].dump().c_str());
    return 1;
  }
  const double upload_page = median(numbers(result["upload"]));
  const double pdf_page = median(numbers(result["pdf"]));
  std::printf("10 MiB upload round trip: %.1f ms in the page, %.1f ms of it the command itself, bridge %.1f ms\n",
              upload_page, upload_direct, upload_page - upload_direct);
  std::printf("25 MiB PDF round trip:    %.1f ms in the page, %.1f ms of it the command itself, bridge %.1f ms\n",
              pdf_page, pdf_direct, pdf_page - pdf_direct);
  const bool within = pdf_page - pdf_direct < 200.0;
  std::printf("bridge share of the 25 MiB PDF under 200 ms: %s\n", within ? "yes" : "NO");
  control.ask(Json{{"op", "quit"}});
  program.wait_exit(std::chrono::seconds(20));
  return within ? 0 : 1;
}
