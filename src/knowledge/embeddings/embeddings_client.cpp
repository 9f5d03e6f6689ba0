/*
 * Turns texts into vectors over HTTP in layers. embed_batch cuts a list into requests,
 * embed_batch_internal puts each answer into index order, send_with_retry decides on repeats, and
 * send_request makes one POST and sorts its outcome into an answer, a failure worth repeating or a
 * final one. embed_text is a batch of one. Batches run one after another on the calling thread,
 * which also spends the waits between attempts.
 */
#include "knowledge/embeddings/embeddings_client.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "corvella/build_settings.hpp"
#include "http/http.hpp"

namespace corvella::knowledge {

// Trailing slashes are removed because send_request appends a path that starts with one, and the
// result would otherwise hold a double slash.
EmbeddingsSettings EmbeddingsSettings::program() {
  EmbeddingsSettings settings;
  settings.base_url = build::kEmbeddingsUrl;
  while (settings.base_url.ends_with('/')) settings.base_url.pop_back();
  return settings;
}

// The key and settings go into one constant block, so copying a client copies a pointer to them
// and not the key.
EmbeddingsClient::EmbeddingsClient(std::string api_key, EmbeddingsSettings settings)
    : shared_(std::make_shared<const Shared>(Shared{std::move(api_key), std::move(settings)})),
      model_(kEmbeddingModel) {}

std::string EmbeddingsClient::printable() const {
  return "EmbeddingsClient { model: " + model_ + " }";
}

AppResult<Embedding> EmbeddingsClient::embed_text(std::string_view text) const {
  auto vectors = TRY(embed_batch({std::string(text)}));
  if (vectors.empty()) return fail(AppError::internal("Empty embedding response"));
  return std::move(vectors.front());
}

AppResult<std::vector<Embedding>> EmbeddingsClient::embed_batch(const std::vector<std::string>& texts) const {
  if (texts.empty()) return std::vector<Embedding>{};
  if (texts.size() <= kBatchSize) return embed_batch_internal(texts);
  std::vector<Embedding> all;
  all.reserve(texts.size());
  // 250 texts go out as 0 to 99, 100 to 199 and 200 to 249. The batches keep list order, so
  // appending their vectors keeps it too, and a failure in a later batch discards the vectors
  // already received.
  for (std::size_t start = 0; start < texts.size(); start += kBatchSize) {
    const auto end = std::min(texts.size(), start + kBatchSize);
    auto vectors = TRY(embed_batch_internal(
        {texts.begin() + static_cast<std::ptrdiff_t>(start), texts.begin() + static_cast<std::ptrdiff_t>(end)}));
    for (auto& vector : vectors) all.push_back(std::move(vector));
  }
  return all;
}

AppResult<std::vector<Embedding>> EmbeddingsClient::embed_batch_internal(std::vector<std::string> texts) const {
  const EmbeddingRequest request{model_, std::move(texts)};
  auto answer = TRY(send_with_retry(request));
  // Sorting by index makes the order independent of how the service lists its elements; equal
  // indexes keep their order in the answer.
  std::ranges::stable_sort(answer.data, {}, &EmbeddingData::index);
  std::vector<Embedding> vectors;
  vectors.reserve(answer.data.size());
  for (auto& element : answer.data) vectors.push_back(std::move(element.embedding));
  return vectors;
}

void EmbeddingsClient::wait(std::chrono::milliseconds duration) const {
  if (shared_->settings.sleeper) {
    shared_->settings.sleeper(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

AppResult<EmbeddingResponse> EmbeddingsClient::send_with_retry(const EmbeddingRequest& request) const {
  // Each pass through the loop either returns or sets this, so with at least one attempt it holds
  // an error when the loop ends.
  std::optional<AppError> last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto answer = send_request(request);
    if (answer) return std::move(answer).value();
    AttemptFailure failure = std::move(answer).error();
    spdlog::warn("Embedding request attempt {} failed: {}", attempt + 1, failure.error.message());
    // Doubles with each attempt: 500 ms for attempt 0, 1000 for 1 and 2000 for 2.
    const auto backoff = kFirstWait * (1 << attempt);
    if (failure.error.kind() == AppError::Kind::Network &&
        failure.error.text().find("rate limit") != std::string::npos) {
      spdlog::info("Rate limited, backing off for {}ms", backoff.count());
      wait(backoff);
    }
    if (!failure.retry) return fail(std::move(failure.error));
    last = std::move(failure.error);
    wait(backoff);
  }
  return fail(std::move(*last));
}

Result<EmbeddingResponse, EmbeddingsClient::AttemptFailure> EmbeddingsClient::send_request(
    const EmbeddingRequest& request) const {
  HttpRequest http;
  http.method = "POST";
  http.url = shared_->settings.base_url + "/v1/embeddings";
  http.timeout = shared_->settings.timeout;
  http.headers.add("Authorization", "Bearer " + shared_->api_key);
  http.headers.add("Content-Type", "application/json");
  http.body = to_json_text(request.to_json());

  auto sent = http_perform(http);
  // No answer (no connection, or the time-out passed): tried once only, so a silent service ends the
  // call after one time-out rather than three.
  if (!sent) return fail(AttemptFailure{AppError::from_http(sent.error()), false});
  const HttpResponse& response = sent.value();
  // Has to come before the general rule below, which repeats only statuses from 500 up and would
  // make a 429 final.
  if (response.status == 429) return fail(AttemptFailure{AppError::network("Rate limit exceeded"), true});
  if (response.ok()) {
    // A success status with a body that does not parse counts as a failed attempt and may be
    // repeated.
    auto read = read_json_text<EmbeddingResponse>(response.body);
    if (!read) return fail(AttemptFailure{AppError::network("Invalid response: " + read.error().to_string()), true});
    return std::move(read).value();
  }
  spdlog::error("OpenAI API error: status={}, body={}", status_with_reason(response.status), response.body);
  // A server fault may pass; any other refusal (a bad request, a wrong key) will not.
  const bool retry = response.status >= 500;
  // The service's own message is preferred; a body of another shape falls back to the status text.
  if (auto refused = read_json_text<OpenAIErrorResponse>(response.body)) {
    return fail(AttemptFailure{AppError::network(refused.value().error.message), retry});
  }
  return fail(AttemptFailure{AppError::network("OpenAI API error: " + status_with_reason(response.status)), retry});
}

} // namespace corvella::knowledge
