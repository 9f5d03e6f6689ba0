#pragma once

// EmbeddingsClient: texts to embedding vectors through the embeddings service ("/v1/embeddings" under
// a base address that is a setting; tests point it at a loopback fake).
//
//   EmbeddingsClient client(key, EmbeddingsSettings::program());
//   auto vector = TRY(client.embed_text("Blutdruck nach der Behandlung"));
//   auto vectors = TRY(client.embed_batch(texts));   // one per text, in text order
//
// At most 100 texts go into one request; longer lists are sent as consecutive batches and their
// vectors joined in order. Each request is bounded by a 60-second time-out and tried up to three
// times: a 429, a 5xx, an unreadable 2xx answer or a failure to get any answer is tried again after
// 500, 1000 and 2000 ms; any other answer fails at once. The key is sent only as the bearer
// credential and never reaches a log line, an error text or the printable form.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/app_error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::knowledge {

using Embedding = std::vector<float>;

// Waits between attempts; tests record the waits instead of sleeping.
using EmbeddingsSleeper = std::function<void(std::chrono::milliseconds)>;

struct EmbeddingsSettings {
  std::string base_url;      // without trailing "/"
  EmbeddingsSleeper sleeper; // empty: the calling thread sleeps
  std::chrono::milliseconds timeout{60'000};

  // The built-in service address and real waits.
  static EmbeddingsSettings program();
};

inline constexpr std::string_view kEmbeddingModel = "text-embedding-ada-002";

struct EmbeddingRequest {
  std::string model;
  std::vector<std::string> input;

  static constexpr auto json_fields() {
    using R = EmbeddingRequest;
    return record::describe<R>("EmbeddingRequest", Wording::Named, record::required("model", &R::model),
                               record::required("input", &R::input));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct EmbeddingData {
  std::uint64_t index = 0;
  Embedding embedding;

  static constexpr auto json_fields() {
    using R = EmbeddingData;
    return record::describe<R>("EmbeddingData", Wording::Named, record::required("index", &R::index),
                               record::required("embedding", &R::embedding));
  }
  static Result<EmbeddingData, JsonError> read(const Json& value) { return record::read<EmbeddingData>(value); }
};

struct EmbeddingUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t total_tokens = 0;

  static constexpr auto json_fields() {
    using R = EmbeddingUsage;
    return record::describe<R>("EmbeddingUsage", Wording::Named, record::required("prompt_tokens", &R::prompt_tokens),
                               record::required("total_tokens", &R::total_tokens));
  }
  static Result<EmbeddingUsage, JsonError> read(const Json& value) { return record::read<EmbeddingUsage>(value); }
};

struct EmbeddingResponse {
  std::vector<EmbeddingData> data;
  EmbeddingUsage usage; // read, not used

  static constexpr auto json_fields() {
    using R = EmbeddingResponse;
    return record::describe<R>("EmbeddingResponse", Wording::Named, record::required("data", &R::data),
                               record::required("usage", &R::usage));
  }
  static Result<EmbeddingResponse, JsonError> read(const Json& value) { return record::read<EmbeddingResponse>(value); }
};

// The error object of a refused request.
struct OpenAIError {
  std::string message;
  std::string type;

  static constexpr auto json_fields() {
    using R = OpenAIError;
    return record::describe<R>("OpenAIError", Wording::Named, record::required("message", &R::message),
                               record::required("type", &R::type));
  }
  static Result<OpenAIError, JsonError> read(const Json& value) { return record::read<OpenAIError>(value); }
};

struct OpenAIErrorResponse {
  OpenAIError error;

  static constexpr auto json_fields() {
    using R = OpenAIErrorResponse;
    return record::describe<R>("OpenAIErrorResponse", Wording::Named, record::required("error", &R::error));
  }
  static Result<OpenAIErrorResponse, JsonError> read(const Json& value) {
    return record::read<OpenAIErrorResponse>(value);
  }
};

class EmbeddingsClient {
 public:
  static constexpr std::size_t kBatchSize = 100;
  static constexpr int kAttempts = 3;
  static constexpr std::chrono::milliseconds kFirstWait{500};

  EmbeddingsClient(std::string api_key, EmbeddingsSettings settings);

  // The vector of one text; Internal "Empty embedding response" when the answer holds none.
  AppResult<Embedding> embed_text(std::string_view text) const;
  // One vector per text, in text order; no request for no texts. The first failing batch fails all.
  AppResult<std::vector<Embedding>> embed_batch(const std::vector<std::string>& texts) const;

  const std::string& model() const { return model_; }
  // "EmbeddingsClient { model: text-embedding-ada-002 }"; never the key.
  std::string printable() const;
  // Only the key's length, for diagnostics.
  std::size_t key_length() const { return shared_->api_key.size(); }

 private:
  // One failed attempt and whether another is worth making.
  struct AttemptFailure {
    AppError error;
    bool retry = false;
  };

  AppResult<std::vector<Embedding>> embed_batch_internal(std::vector<std::string> texts) const;
  AppResult<EmbeddingResponse> send_with_retry(const EmbeddingRequest& request) const;
  Result<EmbeddingResponse, AttemptFailure> send_request(const EmbeddingRequest& request) const;
  void wait(std::chrono::milliseconds duration) const;

  // Shared by copies: the key and the settings never change after construction.
  struct Shared {
    std::string api_key;
    EmbeddingsSettings settings;
  };
  std::shared_ptr<const Shared> shared_;
  std::string model_;
};

} // namespace corvella::knowledge
