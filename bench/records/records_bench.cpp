// Measures reading and writing records: 10,000 chat-message rows read from an already parsed answer of
// the backend (as every history read does), and 10,000 new message rows written as their request
// bodies. Prints the median of the runs for each, in milliseconds.
//
// Run: build/bin/bench_records [runs]   (not part of ctest)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "history/chat_rows.hpp"
#include "history/chat_store.hpp"
#include "util/json.hpp"

using namespace corvella;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kRows = 10'000;

// Every third row, from the first, has null metadata and the others an object, so the read run
// meets both shapes. The offset keeps the last group of each id at twelve digits, up to
// 100000009999.
Json message_rows() {
  Json rows = Json::array();
  for (std::size_t i = 0; i < kRows; ++i) {
    rows.push_back(Json{{"id", "6f1c2b9e-0d4a-4e8b-9f1c-" + std::to_string(100000000000 + i)},
                        {"session_id", "3b241101-e2bb-4255-8caf-4136c566a962"},
                        {"role", i % 2 == 0 ? "user" : "assistant"},
                        {"content", Json::array({Json{{"type", "text"}, {"text", "Welche Terminarten gibt es?"}}})},
                        {"metadata", i % 3 == 0 ? Json(nullptr) : Json{{"model", "claude"}}},
                        {"created_at", "2026-12-18T10:00:00.250+00:00"}});
  }
  return rows;
}

// Sorts the runs and takes the element at half the count: of 31 runs the sixteenth smallest, of 4
// the third, with no averaging of the middle two.
template <typename F>
double median_ms(int runs, F&& work) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    work();
    // The clock is read after work() has returned, so freeing what the callable built inside
    // counts towards its time.
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 31;
  const Json rows = message_rows();

  std::size_t read_count = 0;
  const double read = median_ms(runs, [&] {
    auto messages = read_json<std::vector<history::SupabaseChatMessage>>(rows);
    // A failed read ends the program, since its time would not be that of reading all rows.
    if (!messages) std::abort();
    read_count = messages.value().size();
  });

  // Built once before the timing, so the write figure leaves out copying fields from the rows. The
  // rows' metadata is not passed on.
  std::vector<history::CreateMessageRequest> requests;
  for (const auto& row : rows) {
    requests.push_back(history::CreateMessageRequest{row["id"].get<std::string>(), row["session_id"], row["role"],
                                                     row["content"], std::nullopt});
  }
  std::size_t written = 0;
  const double write = median_ms(runs, [&] {
    OrderedJson out = OrderedJson::array();
    for (const auto& request : requests) out.push_back(request.to_json());
    // One text holds the whole array, so the byte count includes its brackets and separators. Each
    // run overwrites it rather than adding up.
    written = to_json_text(out).size();
  });

  std::printf("read  %zu chat-message rows: %.2f ms (median of %d)\n", read_count, read, runs);
  std::printf("write %zu message rows (%zu bytes): %.2f ms (median of %d)\n", requests.size(), written, write, runs);
}
