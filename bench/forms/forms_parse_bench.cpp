// Measures consent then cloud parse of one 50-page, 9 MB PDF against the fake web platform answering at
// once: the consent's digest, the parse's read and digest, the ticket, the upload over loopback and the
// parsed form held in the plan cache. Prints the median of 20 runs against the 300 ms budget.
//
// Run: build/bin/bench_forms_parse   (not part of ctest)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "chat_files/file_refs.hpp"
#include "fakes/fake_web_platform.hpp"
#include "forms/cloud_parse.hpp"
#include "forms/consent.hpp"

using namespace corvella;
using Clock = std::chrono::steady_clock;

int main() {
  spdlog::set_level(spdlog::level::warn);
  testing::FakeWebPlatform web;
  Json pages = Json::array();
  // The 50 pages exist only in this scripted answer, whose backgrounds come to 50 × 4,096 =
  // 204,800 characters; the file written below has no page structure.
  for (int page = 1; page <= 50; ++page) pages.push_back(Json{{"page", page}, {"background", std::string(4096, 'A')}});
  web.answer_parse_ticket(200, testing::FakeWebPlatform::ticket_for(web.upload_url(), "upload-token"));
  web.answer_parse_upload(200, Json{{"spec", Json{{"pages", pages}}}}.dump());

  const auto dir = std::filesystem::temp_directory_path() / "corvella-forms-bench";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "Formular.pdf").string();
  {
    std::string content = "%PDF-1.7\n";
    // Growing the string keeps the 9-byte header and pads behind it, so the file is exactly
    // 9,000,000 bytes.
    content.resize(9 * 1000 * 1000, 'x');
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a run reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  chat_files::FileRefTable refs;
  forms::GrantTable grants;
  forms::PlanCache plans;
  forms::ParseSources sources;
  // The sources hold plain pointers, and web_api captures the fake platform by reference, so these
  // locals must outlive the parses.
  sources.refs = &refs;
  sources.fetch = [](std::string_view, const std::string&) { return std::optional<chat_files::StoredPdf>(); };
  sources.grants = &grants;
  sources.plans = &plans;
  sources.access_token = [] { return AppResult<std::string>(std::string("person-token")); };
  sources.web_api = [&web](std::string_view p) { return web.base_url() + "/api/" + std::string(p); };
  sources.allow_loopback_http = true;
  const forms::ConsentSources consent{&refs, sources.fetch, [] { return true; }};

  std::vector<double> runs;
  for (int run = 0; run < 20; ++run) {
    // Registering stays outside the timed span, which begins once the reference id is known.
    auto ref = refs.register_paths({path}, "bench");
    if (!ref) return 1;
    const std::string ref_id = ref.value()[0].ref_id;
    const auto start = Clock::now();
    const auto outcome = forms::grant_consent(grants, {ref_id}, "s-1", consent);
    if (!outcome || !outcome.value().ok) return 1;
    // The parse gets the grant id the consent has just returned, with the same reference and the
    // same "s-1".
    const auto parsed = forms::parse_pdf({ref_id, "s-1", *outcome.value().grant_id}, sources);
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!parsed || !parsed.value().contains("plan_id")) return 1;
    runs.push_back(took);
    // Releases what this run registered under "bench", so references do not pile up from run to
    // run.
    refs.lock().release_surface("bench");
    web.server().clear_requests();
  }
  std::sort(runs.begin(), runs.end());
  // The middle pair of 20 sorted values sits at indexes 9 and 10; another run count needs other
  // indexes.
  const double median = (runs[9] + runs[10]) / 2;
  std::printf(
      "consent + parse of a 50-page, 9 MB PDF: median %.1f ms of 20 runs (min %.1f, max %.1f); budget 300 ms: %s\n",
      median, runs.front(), runs.back(), median <= 300 ? "met" : "MISSED");
  std::filesystem::remove_all(dir);
  // A missed budget shows only in the printed line; status 1 is kept for a step that failed.
  return 0;
}
