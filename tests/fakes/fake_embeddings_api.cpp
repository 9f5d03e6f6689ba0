/*
 * Answers embedding requests with vectors computed from the texts themselves, so a test can
 * predict the numbers. The constructor routes the POST path to handle. There a queued scripted
 * answer wins over everything else; otherwise the key is checked, then the body, and only then are
 * positions taken from the running count. The script queue and that count share one mutex, while
 * inputs reads back what the HTTP server recorded.
 */
#include "fakes/fake_embeddings_api.hpp"

#include <optional>

namespace corvella::testing {
namespace {

void answer(httplib::Response& response, int status, const std::string& body,
            const std::string& content_type = "application/json") {
  response.status = status;
  response.set_content(body, content_type);
}

std::string error_body(const std::string& message, const std::string& type) {
  return Json{{"error", {{"message", message}, {"type", type}}}}.dump();
}

} // namespace

FakeEmbeddingsApi::FakeEmbeddingsApi(std::string api_key) : api_key_(std::move(api_key)) {
  server_.route("POST", "/v1/embeddings", [this](const auto& request, auto& response) { handle(request, response); });
}

void FakeEmbeddingsApi::script(std::vector<FakeAnswer> answers) {
  std::lock_guard lock(mutex_);
  for (auto& scripted : answers) scripted_.push_back(std::move(scripted));
}

std::vector<std::vector<std::string>> FakeEmbeddingsApi::inputs() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& request : server_.requests()) {
    if (request.path != "/v1/embeddings") continue;
    // Malformed JSON gives a discarded value here instead of an exception, and that fails
    // is_object. Such a request still adds an empty list, so the result keeps one entry per
    // request to this path, refused and scripted ones included.
    const Json body = Json::parse(request.body, nullptr, false);
    std::vector<std::string> texts;
    if (body.is_object() && body.contains("input") && body["input"].is_array())
      for (const auto& text : body["input"]) texts.push_back(text.is_string() ? text.get<std::string>() : "");
    out.push_back(std::move(texts));
  }
  return out;
}

std::string FakeEmbeddingsApi::answer_body(const std::vector<std::pair<std::uint64_t, std::vector<float>>>& data) {
  Json list = Json::array();
  for (const auto& [index, vector] : data)
    list.push_back(Json{{"object", "embedding"}, {"index", index}, {"embedding", vector}});
  return Json{{"object", "list"},
              {"data", list},
              {"model", "text-embedding-ada-002"},
              {"usage", {{"prompt_tokens", 1}, {"total_tokens", 1}}}}
      .dump();
}

void FakeEmbeddingsApi::handle(const httplib::Request& request, httplib::Response& response) {
  std::optional<FakeAnswer> scripted;
  {
    std::lock_guard lock(mutex_);
    // Taking the answer out under the lock gives concurrent requests different ones. A scripted
    // answer skips the key check and leaves texts_seen_ unchanged.
    if (!scripted_.empty()) {
      scripted = std::move(scripted_.front());
      scripted_.pop_front();
    }
  }
  if (scripted) {
    for (const auto& [name, value] : scripted->headers) response.set_header(name, value);
    answer(response, scripted->status, scripted->body, scripted->content_type);
    return;
  }
  if (request.get_header_value("Authorization") != "Bearer " + api_key_) {
    answer(response, 401, error_body("Incorrect API key provided.", "invalid_request_error"));
    return;
  }
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("input") || !body["input"].is_array()) {
    answer(response, 400, error_body("'input' is a required property", "invalid_request_error"));
    return;
  }
  std::vector<std::pair<std::uint64_t, std::vector<float>>> data;
  std::uint64_t first = 0;
  {
    std::lock_guard lock(mutex_);
    // Claims positions for the whole batch in one step, so concurrent batches do not overlap.
    // After a first batch of 2 texts, the batch "abc", "de" gets first = 2 and lists index 1 with
    // {2, 3}, then index 0 with {3, 2}.
    first = texts_seen_;
    texts_seen_ += body["input"].size();
  }
  for (std::size_t i = body["input"].size(); i-- > 0;) {
    const auto& text = body["input"][i];
    const float length = text.is_string() ? static_cast<float>(text.get<std::string>().size()) : 0.0f;
    data.emplace_back(i, std::vector<float>{length, static_cast<float>(first + i)});
  }
  answer(response, 200, answer_body(data));
}

} // namespace corvella::testing
