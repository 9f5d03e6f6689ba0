// The dictation web commands of the program's command table through the real dispatcher, with the
// program's own access (the token in the keychain, the run environment's web platform): arguments the
// bridge refuses before any token is read or anything sent, the answers and failure values the page
// receives, and a log that holds no token.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "commands/dispatcher.hpp"
#include "config/credential_store.hpp"
#include "config/credentials.hpp"
#include "dictation_web_support.hpp"
#include "support/log_capture.hpp"
#include "util/worker_pool.hpp"

namespace corvella::dictation_test {
namespace {

using namespace std::chrono_literals;

// Runs dictation commands by name and checks the JSON that comes back, the requests the fake
// servers recorded and the captured log. The fixture gives a test its own data directory and an
// empty credential store, so it starts signed out until it calls sign_in. invoke turns the
// asynchronous answer into a plain Answered: the responder fulfils a promise that the test thread
// waits on. Failures come in two shapes, a JSON string when the arguments cannot be read and an
// object with a code when the call itself fails.
constexpr const char* kId = "8f14e45f-ceea-467f-a0e6-9b2a7c1d3e4f";
constexpr const char* kEntry = R"({"id":"8f14e45f-ceea-467f-a0e6-9b2a7c1d3e4f","content":"Praxis","soundsLike":[]})";

// The text is parsed for failures as well as successes, so value holds the result when ok is true
// and the failure value otherwise.
struct Answered {
  bool ok = false;
  Json value;
};

class DictationCommandsTest : public DictationWebTest {
 protected:
  // The base SetUp has to run first, because the last step already works with the fakes.
  void SetUp() override {
    DictationWebTest::SetUp();
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
    // path is copied to data_dir_ only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvella-dictation-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    data_dir_ = pattern;
    ::setenv("XDG_DATA_HOME", data_dir_.c_str(), 1);
    // Replaces whatever store was installed with an empty one, so no token from an earlier test or
    // from the machine can make a test look signed in.
    install_credential_store(std::make_shared<InMemoryCredentialStore>());
    fakes().backend.server().clear_requests();
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    // The error code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
  }

  // Puts a freshly issued token where the commands look for it and keeps a copy in token_, which
  // the tests compare with the sent headers and the log. Clearing the backend's requests comes
  // last, so that signing in does not count as traffic caused by a command.
  void sign_in() {
    token_ = fakes().backend.issue_token("u-anna", "anna@example.test");
    ASSERT_TRUE(set_supabase_access_token(token_));
    fakes().backend.server().clear_requests();
  }

  // One invocation as the shell hands it to the dispatcher; waits for its answer.
  Answered invoke(const std::string& command, Json args = Json::object()) {
    // Built on the first call and then shared by the dispatchers of later calls, which are created
    // anew per invocation.
    static const auto table = std::make_shared<commands::CommandTable>(commands::application_command_table());
    commands::Dispatcher dispatcher(table, pool_, nullptr);
    // Held by shared_ptr because the responder's closure needs its own share: it may run on a pool
    // thread while this function is waiting.
    auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    platform::Invocation call{command, std::move(args), "main",
                              platform::Responder([answered](bool ok, std::string text) {
                                answered->set_value({ok, std::move(text)});
                              })};
    EXPECT_TRUE(dispatcher.dispatch(call));
    // Taking the future after dispatch is fine even if the answer has already arrived, since the
    // promise's shared state keeps the value.
    auto answer = answered->get_future();
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
    const auto [ok, text] = answer.get();
    return {ok, Json::parse(text)};
  }

  // Nothing reached the web platform or the sign-in's backend.
  void expect_nothing_sent() {
    // Counts since the last clear_requests, so it is meaningful only if nothing else contacted the
    // servers after SetUp or sign_in.
    EXPECT_TRUE(fakes().web.server().requests().empty());
    EXPECT_TRUE(fakes().backend.server().requests().empty());
  }

  // Belongs to the fixture, so it outlives the short-lived dispatchers that invoke hands it to.
  WorkerPool pool_{2};
  std::filesystem::path data_dir_;
  std::string token_;
};

// Signs in first, so that a missing token cannot be the reason for a refusal. The table covers
// wrong case, missing fields, wrong types and values that are valid elsewhere: "auto" is a
// dictation language but no vocabulary language, and "kept" is an outcome text but no history
// filter. A null soundsLike is refused although leaving the field out is accepted.
TEST_F(DictationCommandsTest, MalformedArgumentsAreRefusedBeforeAnyToken) {
  sign_in();
  const std::vector<std::pair<std::string, Json>> refused{
      {"dictation_vocabulary_list", {{"language", "auto"}}},
      {"dictation_vocabulary_list", {{"language", "DE"}}},
      {"dictation_vocabulary_list", Json::object()},
      {"dictation_vocabulary_add", {{"entry", {{"language", "de"}}}}},
      {"dictation_vocabulary_add", {{"entry", Json::array({"de"})}}},
      {"dictation_vocabulary_add", {{"entry", {{"language", "de"}, {"content", "x"}, {"soundsLike", nullptr}}}}},
      {"dictation_vocabulary_update", {{"id", kId}}},
      {"dictation_vocabulary_update", {{"id", 7}, {"change", {{"content", "x"}}}}},
      {"dictation_vocabulary_remove", Json::object()},
      {"dictation_history_list", {{"outcome", "kept"}}},
      {"dictation_history_list", {{"outcome", "TYPED"}}},
      {"dictation_history_list", {{"cursor", {{"before", "b"}}}}},
      {"dictation_history_list", {{"cursor", {{"before", "b"}, {"beforeId", 1}}}}},
      {"dictation_history_list", {{"query", 5}}},
      {"dictation_history_remove", Json::object()},
  };
  // Starts after sign_in, so lines logged while the token was being stored cannot upset the
  // keychain check at the end.
  test::LogCapture log;
  for (const auto& [command, args] : refused) {
    const auto answer = invoke(command, args);
    EXPECT_FALSE(answer.ok) << command << " " << args;
    // The bridge's own plain text, which names the command.
    ASSERT_TRUE(answer.value.is_string()) << answer.value;
    EXPECT_NE(answer.value.get<std::string>().find(command), std::string::npos) << answer.value;
  }
  EXPECT_NE(
      invoke("dictation_vocabulary_list", {{"language", "DE"}}).value.get<std::string>().find("unknown variant `DE`"),
      std::string::npos);
  expect_nothing_sent();
  // The keychain was not even asked for the token.
  EXPECT_TRUE(lines_with(log.text(), "[KEYCHAIN]").empty()) << log.text();
}

// The arguments are well formed here, so the calls get past argument reading and fail for want of
// a token. dictation_service differs from the others: being signed out is a successful answer for
// it, not a failure.
TEST_F(DictationCommandsTest, NobodySignedInIsUnauthorizedAndSignedOutWithoutARequest) {
  const std::vector<std::pair<std::string, Json>> calls{
      {"dictation_history_list", Json::object()},
      {"dictation_history_remove", {{"id", kId}}},
      {"dictation_history_remove_all", Json::object()},
      {"dictation_vocabulary_list", {{"language", "de"}}},
      {"dictation_vocabulary_add", {{"entry", {{"language", "de"}, {"content", "x"}}}}},
      {"dictation_vocabulary_update", {{"id", kId}, {"change", {{"content", "x"}}}}},
      {"dictation_vocabulary_remove", {{"id", kId}}},
  };
  for (const auto& [command, args] : calls) {
    const auto answer = invoke(command, args);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value, Json({{"code", "UNAUTHORIZED"}})) << command;
  }
  const auto service = invoke("dictation_service");
  EXPECT_TRUE(service.ok);
  EXPECT_EQ(service.value, "signed_out");
  EXPECT_TRUE(fakes().web.server().requests().empty());
}

// An id that is a string but no UUID passes argument reading and fails later with a coded object,
// whereas the number 7 in the malformed table is refused with plain text.
TEST_F(DictationCommandsTest, IdsThatAreNoUuidAreInvalidWithoutARequest) {
  sign_in();
  for (const std::string command : {"dictation_history_remove", "dictation_vocabulary_remove"})
    EXPECT_EQ(invoke(command, {{"id", "entry-1"}}).value, Json({{"code", "INVALID"}})) << command;
  EXPECT_EQ(invoke("dictation_vocabulary_update", {{"id", "entry-1"}, {"change", {{"content", "x"}}}}).value,
            Json({{"code", "INVALID"}}));
  EXPECT_TRUE(fakes().web.server().requests().empty());
}

// Each step scripts the web platform's reply, invokes a command and compares both the answer and
// the request that was sent. Bodies are compared as exact text, so the order of their keys matters
// too.
TEST_F(DictationCommandsTest, TheAnswersThePageReceives) {
  sign_in();
  test::LogCapture log;
  web().answer(Call::Search, {200, R"({"items":[],"nextCursor":{"before":"b","beforeId":"i"}})"});
  // The query is trimmed and travels as "q", and a null outcome is left out of the body as if it
  // had not been given.
  auto answer = invoke("dictation_history_list", {{"query", "  Termin "}, {"outcome", nullptr}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, Json::parse(R"({"items":[],"nextCursor":{"before":"b","beforeId":"i"}})"));
  EXPECT_EQ(web().requests().back().body, R"({"q":"Termin"})");
  // A cursor may also be given as an array by position; it is sent in its object form, with "b" as
  // before and "i" as beforeId.
  answer = invoke("dictation_history_list", {{"cursor", Json::array({"b", "i"})}, {"outcome", "typed"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(web().requests().back().body, R"({"cursor":{"before":"b","beforeId":"i"},"outcome":"typed"})");

  web().answer(Call::Delete, {200, R"({"deleted":2})"});
  // This is kId in capitals. It is accepted and sent in lower case, so the two literals must be
  // changed together.
  answer = invoke("dictation_history_remove", {{"id", "8F14E45F-CEEA-467F-A0E6-9B2A7C1D3E4F"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, 2);
  EXPECT_EQ(web().requests().back().target, std::string("/api/dictation/transcripts?id=") + kId);
  // With an empty body, the status alone yields the failure, and it is passed on to the page.
  web().answer(Call::Delete, {503, ""});
  EXPECT_EQ(invoke("dictation_history_remove_all").value, Json({{"code", "SERVER"}, {"status", 503}}));

  web().answer(Call::Vocabulary, {201, R"({"entry":)" + std::string(kEntry) + "}"});
  // Two elements are enough in the array form: the missing soundsLike becomes an empty list in the
  // request. The answer is the inner entry, without the "entry" wrapper of the reply.
  answer = invoke("dictation_vocabulary_add", {{"entry", Json::array({"de", "Praxis"})}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, Json::parse(kEntry));
  EXPECT_EQ(web().requests().back().body, R"({"language":"de","content":"Praxis","soundsLike":[]})");
  // The kind in the body gives the 409 its own code, and no status is added, unlike the 503 above.
  web().answer(Call::Vocabulary, {409, R"({"error":"vocabulary","kind":"duplicate"})"});
  EXPECT_EQ(invoke("dictation_vocabulary_update", {{"id", kId}, {"change", {{"content", "x"}}}}).value,
            Json({{"code", "DUPLICATE"}}));
  // A reply without content still has to give the page valid JSON, so success is answered as null.
  web().answer(Call::Vocabulary, {204, ""});
  answer = invoke("dictation_vocabulary_remove", {{"id", kId}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  web().answer(Call::Vocabulary, {200, R"({"language":"fr","limit":3,"entries":[]})"});
  EXPECT_EQ(invoke("dictation_vocabulary_list", {{"language", "fr"}}).value,
            Json::parse(R"({"language":"fr","limit":3,"entries":[]})"));
  EXPECT_EQ(web().requests().back().target, "/api/dictation/vocabulary?language=fr");

  web().answer(Call::RelayPass, {404, ""});
  EXPECT_EQ(invoke("dictation_service").value, "not_offered");

  for (const auto& request : web().requests()) EXPECT_EQ(request.header("Authorization"), "Bearer " + token_);
  // An empty log would let the loop below pass without checking anything.
  ASSERT_FALSE(log.text().empty());
  // The claims part alone is as secret as the whole token.
  const auto first_dot = token_.find('.');
  // Cuts out what lies between the first two dots. In "h.claims.s" they are at 1 and 8, so the
  // piece starts at 2 and is 8 - 1 - 1 = 6 characters long.
  const std::string secret = token_.substr(first_dot + 1, token_.find('.', first_dot + 1) - first_dot - 1);
  // An empty piece would be found in any line and a very short one could match by chance, so the
  // search needs a piece of real length.
  ASSERT_GT(secret.size(), 10u);
  for (const auto& line : lines_of(log.text())) {
    EXPECT_EQ(line.find(token_), std::string::npos) << line;
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
  }
}

} // namespace
} // namespace corvella::dictation_test
