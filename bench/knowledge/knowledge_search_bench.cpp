// Measures the semantic search over 10,000 stored entries of 1,536-dimension vectors in the fake
// backend, for limits of 10 and 1,000 hits: the whole search (the fake's matching included) and the
// program's own share of it, that is the embedding request to the fake embeddings API answering at
// once, writing the parameter JSON, and decoding the hits into the answer. Prints the median and the
// 95th percentile of 200 runs each, and the parts of the own share; the median own share for 1,000
// hits has a budget of 20 ms (the reply's writing is shown beside it, not counted in it).
//
// Run: build/bin/bench_knowledge_search   (not part of ctest)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_embeddings_api.hpp"
#include "knowledge/knowledge_search.hpp"
#include "util/random.hpp"

using namespace corvella;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kEntries = 10'000;
constexpr std::size_t kDimensions = 1'536;
constexpr int kRuns = 200;
// The fake API and the client are both built with this key, so the two stay in step.
constexpr const char* kKey = "sk-bench";

double millis(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

struct Figures {
  double median;
  double p95;
};

// Sorts its own copy, so the caller's samples keep their run order. For 200 values the median is
// index 100, the upper of the middle pair, and the 95th percentile is index 200 * 95 / 100 - 1 =
// 189, the 190th smallest. It needs at least two values: with one, the unsigned index 0 - 1 would
// wrap around.
Figures figures(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values[(values.size() * 95) / 100 - 1]};
}

std::vector<float> random_vector(std::mt19937& random) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> vector(kDimensions);
  for (auto& component : vector) component = normal(random);
  return vector;
}

} // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  // The fixed seed gives the query and the entries the same vectors on each start, so figures from
  // different starts compare like with like.
  std::mt19937 random(61);

  testing::FakeBackend backend;
  backend.start();
  backend.serve_knowledge_entries();
  // The query vector lies close to the first entries, so that every one of them passes a threshold of 0.
  const std::vector<float> query = random_vector(random);
  std::vector<Json> rows;
  rows.reserve(kEntries);
  for (std::size_t i = 0; i < kEntries; ++i) {
    const std::string id = uuid_v4();
    // The same id goes to the row and to store_embedding below, which is what ties a vector to its
    // entry.
    rows.push_back(Json{{"id", id},
                        {"document_id", uuid_v4()},
                        {"version_number", 1},
                        {"title", "Eintrag " + std::to_string(i)},
                        {"content", std::string(400, 'x')},
                        {"content_format", "html"},
                        {"tags", {"bench", "eintrag"}},
                        {"is_published", true},
                        {"organization_id", "org-bench"},
                        {"is_shared", false},
                        {"created_by", "u-bench"},
                        {"created_at", "2026-03-01T10:00:00.123456+01:00"},
                        {"is_stale", false}});
    std::vector<float> vector = random_vector(random);
    // Each entry is its own noise plus the query. Independent noise is nearly orthogonal to the
    // query in 1,536 dimensions, so the cosine comes to about 1/√2, or 0.71. Without the addition
    // it would scatter around 0, and about half the entries would fall below the threshold.
    for (std::size_t d = 0; d < kDimensions; ++d) vector[d] += query[d];
    backend.store_embedding(id, std::move(vector));
  }
  backend.set_rows("kb_entry_versions", std::move(rows));
  const std::string token = backend.issue_token("u-bench", "bench@example.test");

  testing::FakeEmbeddingsApi api(kKey);
  api.start();
  // Built once and reused for each scripted reply, so writing the vector as JSON is not repeated
  // inside the runs.
  const std::string embedding_answer = testing::FakeEmbeddingsApi::answer_body({{0, query}});

  knowledge::SharedKnowledgeState state;
  // The id matches the organization_id of the stored rows and the one passed to search_parameters
  // below.
  state.select_organization(knowledge::Organization{"org-bench", "Bench", "bench", SystemTime{}},
                            knowledge::UserRole::Owner);
  // The callable ignores the duration it is given and returns at once, so a wait made through it
  // costs no time.
  const knowledge::EmbeddingsSettings settings{api.base_url(), [](std::chrono::milliseconds) {}};
  state.write([&](knowledge::KnowledgeState& held) { held.embeddings = knowledge::EmbeddingsClient(kKey, settings); });
  knowledge::KnowledgeServices services;
  services.state = &state;
  services.embeddings = settings;
  const supabase::SupabaseClient client =
      supabase::SupabaseClient(backend.url(), backend.anon_key(), "http://127.0.0.1:9").with_access_token(token);
  // The lambda holds its own copy of the client, so the search and the direct rpc call below use
  // the same address and token.
  services.authenticated_client = [client] { return AppResult<supabase::SupabaseClient>(client); };

  std::printf("knowledge_search over %zu entries of %zu dimensions, %d runs each\n", kEntries, kDimensions, kRuns);
  bool within_budget = true;
  for (const std::int32_t limit : {10, 1'000}) {
    const knowledge::SearchQuery search{"Blutdruck nach der Behandlung", std::nullopt, limit, 0.0f};
    std::vector<double> whole;
    std::vector<double> own;
    std::vector<double> embedding, parsing, reading, writing;
    // Declared inside the loop over limits, so the 10-hit reply is never decoded as the 1,000-hit
    // one.
    std::string hits_body;
    for (int run = 0; run < kRuns; ++run) {
      // Two answers per run: one for the embedding request inside knowledge_search, one for the
      // direct embed_text call below.
      api.script({testing::FakeAnswer{200, embedding_answer}, testing::FakeAnswer{200, embedding_answer}});
      const auto start = Clock::now();
      const auto hits = knowledge::knowledge_search(services, search);
      const auto end = Clock::now();
      // With 10,000 entries above the threshold the limit is always filled, so a smaller count
      // means the setup is broken and the figures would be worthless.
      if (!hits || hits->size() != static_cast<std::size_t>(limit)) {
        std::fprintf(stderr, "search failed or answered %zu hits\n", hits ? hits->size() : 0);
        return 1;
      }
      // Written after the end time is taken, so it is not part of the whole search; it serves the
      // length comparison below.
      const std::string answer = to_json_text(record::write_value(*hits));
      whole.push_back(millis(end - start));

      // The program's own share: the embedding request, the parameter JSON, decoding the hits.
      const auto own_start = Clock::now();
      // The lambda returns a copy of the client, so the request runs after the read callback has
      // ended.
      const auto vector =
          state.read([](const knowledge::KnowledgeState& held) { return held.embeddings; })->embed_text(search.query);
      const std::string parameters =
          to_json_text(knowledge::search_parameters(search, "org-bench", vector.value()).to_json());
      const auto embedded = Clock::now();
      if (hits_body.empty()) {
        // Fetched in the first run only and kept as text, so that each run decodes the same bytes.
        // The call lies between the two timed spans and counts in neither.
        hits_body = client.rpc<Json>("kb_search", Json::parse(parameters)).value().dump();
      }
      const auto decode_start = Clock::now();
      const Json parsed = parse_json(hits_body).value();
      const auto parsed_at = Clock::now();
      auto rows_read = read_json<std::vector<knowledge::SearchResultRow>>(parsed);
      std::vector<knowledge::SearchResult> results;
      // Builds the answer's records from the rows here, so that this step is timed and the result
      // can be set against the real search's answer.
      for (auto& row : rows_read.value()) {
        results.push_back(knowledge::SearchResult{row.id, row.title, row.content, row.tags, row.similarity,
                                                  row.is_stale, row.created_at});
      }
      const auto own_end = Clock::now();
      const std::string written = to_json_text(record::write_value(results));
      const auto written_at = Clock::now();
      // Compares lengths only, and a difference is reported without ending the run.
      if (written.size() != answer.size()) std::fprintf(stderr, "decoded answer differs\n");
      // Adds the two spans around the backend call: 3 ms up to the parameters and 5 ms of decoding
      // give 8 ms, however long the call between them took.
      own.push_back(millis(embedded - own_start) + millis(own_end - decode_start));
      embedding.push_back(millis(embedded - own_start));
      parsing.push_back(millis(parsed_at - decode_start));
      reading.push_back(millis(own_end - parsed_at));
      writing.push_back(millis(written_at - own_end));
      backend.server().clear_requests();
      api.server().clear_requests();
    }
    const Figures all = figures(whole);
    const Figures mine = figures(own);
    std::printf("limit %5d: whole search median %7.2f ms, p95 %7.2f ms; own share median %6.2f ms, p95 %6.2f ms\n",
                limit, all.median, all.p95, mine.median, mine.p95);
    // Each part has a median of its own, so the parts need not add up to the median of the share.
    std::printf(
        "             own share's parts (median): embedding and parameters %.2f ms, parsing the answer %.2f ms, "
        "reading the hits %.2f ms; writing the reply (not in the share) %.2f ms\n",
        figures(embedding).median, figures(parsing).median, figures(reading).median, figures(writing).median);
    // Only the 1,000-hit limit is held to the budget, and a median of exactly 20.0 ms already
    // counts as over.
    if (limit == 1'000 && mine.median >= 20.0) within_budget = false;
  }
  std::printf("own share for 1,000 hits %s the 20 ms budget\n", within_budget ? "within" : "OVER");
  // Status 2 means over budget, which keeps it apart from status 1 for a failed search.
  return within_budget ? 0 : 2;
}
