// The embeddings client against the fake embeddings API: the requests and their batches, the order of
// the vectors, which failures are tried again and after which waits (an injected sleeper records them),
// the error texts, and the client kept in the knowledge state with the keychain's key.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "config/credentials.hpp"
#include "fakes/fake_embeddings_api.hpp"
#include "knowledge/embeddings/embeddings_client.hpp"
#include "knowledge/embeddings/embeddings_provider.hpp"
#include "support/log_capture.hpp"

namespace corvella::knowledge {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeEmbeddingsApi;

// The fake takes this key as the one it accepts. It has 18 characters, and the log line checked in
// the provider test spells out that length, so a key of another length needs that text changed
// too.
constexpr const char* kKey = "sk-test-5f2e9c1d7a";

// The body carries both message and type. The 404 case below sends a message without a type, and
// there the client falls back to the status text instead of quoting the message.
std::string openai_error(const std::string& message) {
  return Json{{"error", {{"message", message}, {"type", "server_error"}}}}.dump();
}

class EmbeddingsTest : public ::testing::Test {
 protected:
  EmbeddingsTest() : api_(kKey) { api_.start(); }

  EmbeddingsSettings settings() {
    // The sleeper notes the wait and returns at once, so retry tests take no real time. It
    // captures the fixture, so a client built from these settings must not outlive the test.
    return EmbeddingsSettings{api_.base_url(), [this](std::chrono::milliseconds wait) {
                                std::lock_guard lock(mutex_);
                                waits_.push_back(wait);
                              }};
  }
  // A new client is built on every call, so nothing carries over between two calls in a test
  // except what the fake and the fixture have recorded.
  EmbeddingsClient client() { return EmbeddingsClient(kKey, settings()); }
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  // Retries count as well, since the fake notes the inputs of every try. Clearing the server's
  // requests also resets this number, which the loop over the retry cases relies on.
  std::size_t requests() { return api_.inputs().size(); }

  FakeEmbeddingsApi api_;
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(EmbeddingsTest, SendsTheModelAndTextsWithTheBearerKey) {
  const auto vector = client().embed_text("Blutdruck");
  ASSERT_TRUE(vector) << vector.error();
  // The fake's vector starts with the length of the text: "Blutdruck" has nine letters, hence 9.
  EXPECT_EQ(*vector, (Embedding{9.0f, 0.0f}));
  const auto request = api_.server().requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/embeddings");
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // The body is compared as raw text, so the order of the keys matters, and a single text still
  // travels as an array of one.
  EXPECT_EQ(request.body, R"({"model":"text-embedding-ada-002","input":["Blutdruck"]})");
  EXPECT_EQ(client().printable(), "EmbeddingsClient { model: text-embedding-ada-002 }");
}

TEST_F(EmbeddingsTest, SendsTwoHundredFiftyTextsAsThreeBatchesAndAnswersInTextOrder) {
  std::vector<std::string> texts;
  // Lengths run from 1 to 7 and repeat. As 100 is not a multiple of 7, texts at the same place in
  // different batches differ: texts 0, 100 and 200 have 1, 3 and 5 letters, so swapped batches
  // would show.
  for (int i = 0; i < 250; ++i) texts.push_back(std::string(static_cast<std::size_t>(i % 7 + 1), 'x'));
  const auto vectors = client().embed_batch(texts);
  ASSERT_TRUE(vectors) << vectors.error();
  const auto inputs = api_.inputs();
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0].size(), 100u);
  EXPECT_EQ(inputs[1].size(), 100u);
  EXPECT_EQ(inputs[2].size(), 50u);
  EXPECT_EQ(inputs[2].front(), texts[200]);
  // The fake lists each answer's vectors highest index first; the client puts them back.
  ASSERT_EQ(vectors->size(), 250u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The second number is the place in the whole list, not in the batch: text 100, the first of
    // the second batch, must come back as {3, 100}.
    EXPECT_EQ(vectors->at(i), (Embedding{static_cast<float>(texts[i].size()), static_cast<float>(i)})) << i;
  }
  EXPECT_TRUE(waits().empty());
}

TEST_F(EmbeddingsTest, NoTextsMakeNoRequestAndAnEmptyAnswerHasNoVectorForOneText) {
  EXPECT_EQ(client().embed_batch({}).value().size(), 0u);
  EXPECT_EQ(requests(), 0u);
  // One scripted answer for each of the next two calls. A readable answer without vectors is an
  // error for embed_text, which needs one, but an empty success for embed_batch. Two requests in
  // total show that neither call tried again.
  api_.script(
      {FakeAnswer{200, FakeEmbeddingsApi::answer_body({})}, FakeAnswer{200, FakeEmbeddingsApi::answer_body({})}});
  EXPECT_EQ(client().embed_text("a").error(), AppError::internal("Empty embedding response"));
  EXPECT_EQ(client().embed_batch({"a"}).value().size(), 0u);
  EXPECT_EQ(requests(), 2u);
}

TEST_F(EmbeddingsTest, EqualIndexesKeepTheAnswersOrder) {
  // Sorting by index has to be stable: indexes 1, 0, 1 with values 1.0, 0.5, 2.0 become 0.5, 1.0,
  // 2.0. Three vectors for two texts pass through, as the count is not compared with the texts.
  api_.script({FakeAnswer{200, FakeEmbeddingsApi::answer_body({{1, {1.0f}}, {0, {0.5f}}, {1, {2.0f}}})}});
  EXPECT_EQ(client().embed_batch({"a", "b"}).value(), (std::vector<Embedding>{{0.5f}, {1.0f}, {2.0f}}));
}

TEST_F(EmbeddingsTest, RateLimitsAreTriedAgainAfterGrowingWaits) {
  // Two refusals are scripted, and the third try gets the fake's usual answer. The wait doubles
  // from 500 to 1000 ms, and a success adds no further wait.
  api_.script({FakeAnswer{429, ""}, FakeAnswer{429, ""}});
  const auto vector = client().embed_text("abc");
  ASSERT_TRUE(vector) << vector.error();
  EXPECT_EQ(*vector, (Embedding{3.0f, 0.0f}));
  EXPECT_EQ(requests(), 3u);
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
}

// Which failures are tried again, with what error and after which waits.
TEST_F(EmbeddingsTest, RetriesOnlyWhatMayPass) {
  struct Case {
    std::string name;
    std::vector<FakeAnswer> answers;
    AppError error;
    std::size_t requests;
    std::vector<std::chrono::milliseconds> waits;
  };
  // Three failed tries leave three waits, because the client also waits after the last one before
  // it gives up: 500, 1000 and 2000 ms.
  const std::vector<std::chrono::milliseconds> three{500ms, 1000ms, 2000ms};
  // The 400, 401 and 404 cases end after one request, while 429, 5xx and an unreadable 200 use all
  // three tries. A 500 whose message contains "rate limit" waits twice per try, six waits for
  // three requests. The match is case-sensitive, so "Rate limit" waits once per try.
  const std::vector<Case> cases{
      {"three rate limits", std::vector<FakeAnswer>(3, FakeAnswer{429, ""}), AppError::network("Rate limit exceeded"),
       3, three},
      {"bad request",
       {FakeAnswer{400, openai_error("'input' is invalid")}},
       AppError::network("'input' is invalid"),
       1,
       {}},
      {"wrong key",
       {FakeAnswer{401, openai_error("Incorrect API key provided.")}},
       AppError::network("Incorrect API key provided."),
       1,
       {}},
      {"not found, no error object",
       {FakeAnswer{404, R"({"error":{"message":"gone"}})"}},
       AppError::network("OpenAI API error: 404 Not Found"),
       1,
       {}},
      {"server errors", std::vector<FakeAnswer>(3, FakeAnswer{502, "<html>bad gateway</html>", "text/html"}),
       AppError::network("OpenAI API error: 502 Bad Gateway"), 3, three},
      {"server error saying rate limit",
       std::vector<FakeAnswer>(3, FakeAnswer{500, openai_error("hit the rate limit")}),
       AppError::network("hit the rate limit"),
       3,
       {500ms, 500ms, 1000ms, 1000ms, 2000ms, 2000ms}},
      {"server error saying Rate limit", std::vector<FakeAnswer>(3, FakeAnswer{500, openai_error("Rate limit")}),
       AppError::network("Rate limit"), 3, three},
      {"answer without usage", std::vector<FakeAnswer>(3, FakeAnswer{200, R"({"data":[]})"}),
       AppError::network("Invalid response: EmbeddingResponse: missing field `usage`"), 3, three},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the requests and waits of the case before must go first, or
    // the counts below would add up across cases.
    api_.server().clear_requests();
    waits_.clear();
    api_.script(c.answers);
    const auto vector = client().embed_text("abc");
    ASSERT_FALSE(vector);
    EXPECT_EQ(vector.error().kind(), c.error.kind());
    EXPECT_EQ(vector.error().message(), c.error.message());
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(waits(), c.waits);
  }
}

TEST_F(EmbeddingsTest, AServiceThatCannotBeReachedIsTriedOnceWithoutAWait) {
  // The recording sleeper is kept and only the address changes, so a wait would still be noticed
  // here. A failed connection has another error kind than the HTTP failures above, which are
  // network errors.
  const EmbeddingsClient unreachable(kKey, EmbeddingsSettings{"http://127.0.0.1:1", settings().sleeper});
  const auto vector = unreachable.embed_text("abc");
  ASSERT_FALSE(vector);
  EXPECT_EQ(vector.error().kind(), AppError::Kind::Claude);
  EXPECT_TRUE(waits().empty());
}

TEST_F(EmbeddingsTest, ASilentServiceEndsTheCallAfterItsOneTimeOut) {
  // The stalling route takes the place of the fake's usual answer, so the request arrives but gets
  // no reply and the client's own time-out must end the call.
  api_.server().route("POST", "/v1/embeddings", api_.server().stall());
  EmbeddingsSettings short_wait = settings();
  short_wait.timeout = 400ms;
  const auto vector = EmbeddingsClient(kKey, short_wait).embed_text("abc");
  ASSERT_FALSE(vector);
  EXPECT_EQ(vector.error().kind(), AppError::Kind::Claude);
  // The call ended at its one time-out: one request, no wait and no second try after it. (Its own timer
  // says when the limit passed; the test's clock may read a hair less.)
  EXPECT_NE(vector.error().message().find("timed out"), std::string::npos) << vector.error().message();
  EXPECT_EQ(api_.server().requests().size(), 1u);
  EXPECT_TRUE(waits().empty());
}

// Each test gets a new, empty in-memory keychain, installed before the body runs, so the key
// lookup depends on what the test itself has stored. The knowledge state is new as well and holds
// no client yet.
class EmbeddingsProvider : public EmbeddingsTest {
 protected:
  void SetUp() override {
    keychain_ = std::make_shared<InMemoryCredentialStore>();
    install_credential_store(keychain_);
  }
  std::shared_ptr<InMemoryCredentialStore> keychain_;
  SharedKnowledgeState state_;
};

TEST_F(EmbeddingsProvider, WithoutAKeyFailsWithConfigAndSendsNothing) {
  const auto made = get_embeddings_client(state_, settings());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), AppError::config("OpenAI API key not configured"));
  EXPECT_EQ(api_.server().requests().size(), 0u);
  // The failure leaves nothing behind in the state, so a missing key is not remembered as a kept
  // client.
  EXPECT_FALSE(state_.read([](const KnowledgeState& state) { return state.embeddings.has_value(); }));
}

TEST_F(EmbeddingsProvider, BuildsOnceWithTheStoredKeyAndKeepsItUntilTheStateIsEmptied) {
  ASSERT_TRUE(set_credential(kOpenAiKeyCredential, kKey));
  // The capture has to begin before the first build, since that is when the client's log line is
  // written.
  test::LogCapture log;
  const auto first = get_embeddings_client(state_, settings());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->embed_text("abc"));
  // A later key takes effect only once the kept client is gone.
  ASSERT_TRUE(set_credential(kOpenAiKeyCredential, "sk-other"));
  // The keychain already holds the other key, yet this call succeeds because the kept client still
  // sends the first one, as the second recorded request confirms below.
  ASSERT_TRUE(get_embeddings_client(state_, settings())->embed_text("abc"));
  state_.clear();
  const auto rebuilt = get_embeddings_client(state_, settings());
  ASSERT_TRUE(rebuilt);
  // Once the state is cleared, the client is built from the key now stored. The fake does not
  // accept that key and refuses it, which is not tried again, so the three calls make exactly
  // three requests.
  EXPECT_EQ(rebuilt->embed_text("abc").error(), AppError::network("Incorrect API key provided."));

  const auto sent = api_.server().requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(sent[2].header("Authorization"), "Bearer sk-other");
  const std::string text = log.text();
  EXPECT_NE(text.find("Embeddings client initialized: EmbeddingsClient { model: text-embedding-ada-002 } (key of 18 "
                      "characters)"),
            std::string::npos)
      << text;
  // The log may tell the length of the key but must contain neither of the two keys themselves.
  EXPECT_EQ(text.find(kKey), std::string::npos);
  EXPECT_EQ(text.find("sk-other"), std::string::npos);
}

} // namespace
} // namespace corvella::knowledge
