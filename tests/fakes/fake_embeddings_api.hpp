#pragma once

// FakeEmbeddingsApi: the embeddings service on FakeHttpServer. "POST /v1/embeddings" with the bearer
// key it was made with answers one vector per text of the request's "input": the vector of a text is
// {its length in bytes, its position in the whole run of texts sent so far} (so a test can tell the
// batches apart and check their order), listed with the highest index first, so the client has to
// put them back in order. A wrong or missing key is 401 with the service's error object. Scripted
// answers (`script`) are served first, in order: rate limits, errors, malformed answers.
//
//   FakeEmbeddingsApi api("sk-test");
//   api.start();
//   api.script({{429, ""}, {429, ""}});
//   EmbeddingsClient client("sk-test", {api.base_url(), recording_sleeper});
//   api.requests();   // the embedding requests received, with their parsed "input"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_http_server.hpp"
#include "util/json.hpp"

namespace corvella::testing {

class FakeEmbeddingsApi {
 public:
  explicit FakeEmbeddingsApi(std::string api_key);

  void start() { server_.start(); }
  FakeHttpServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  // Answers the next requests with these, in order, before the normal handling.
  void script(std::vector<FakeAnswer> answers);
  // The inputs of every embedding request received, in order.
  std::vector<std::vector<std::string>> inputs() const;

  // {"data":[...],"usage":{...}} for these vectors, listed in the order given with their indexes.
  static std::string answer_body(const std::vector<std::pair<std::uint64_t, std::vector<float>>>& data);

 private:
  void handle(const httplib::Request& request, httplib::Response& response);

  std::string api_key_;
  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::deque<FakeAnswer> scripted_;
  std::uint64_t texts_seen_ = 0;
};

} // namespace corvella::testing
