// The dictation's shared values and small helpers on their own: the text forms, the strict reading of
// languages and records, the relay address rule and the health address, SipHash-1-3 and the release
// waits, the token's expiry, and how a failed transfer is classified and described (the "offline"
// causes with synthetic failures, so no test sends traffic beyond 127.0.0.1).

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "dictation/core/capture_error.hpp"
#include "dictation/core/relay_end.hpp"
#include "dictation/core/wire.hpp"
#include "dictation/logic/controller.hpp"
#include "dictation/logic/inject.hpp"
#include "dictation/web/readiness.hpp"
#include "dictation/web/siphash.hpp"
#include "dictation/web/ticket.hpp"
#include "dictation/web/vocabulary.hpp"
#include "dictation_web_support.hpp"
#include "support/log_capture.hpp"
#include "util/encoding.hpp"

namespace corvella::dictation_test {
namespace {

using namespace std::chrono_literals;
using namespace corvella::dictation;

// Calls the dictation helpers directly, without a fixture or a server, and compares their results
// with fixed values, mostly in tables of input and expected output. Reading is checked as strictly
// as writing: error messages are compared word for word, so a changed wording fails here just as a
// changed rule does. token_with and failure_of build the inputs for the expiry and transport
// tables. The transport tests go from a synthetic HttpError to its classification, its log line
// and its description.
TEST(DictationLanguage, ReadsTheSixTextsAndTheirObjectFormOnly) {
  EXPECT_EQ(read_language(Json("auto")).value(), Language::Auto);
  EXPECT_EQ(read_language(Json("bg")).value(), Language::Bg);
  // An object with the variant as its key and null as its value reads the same as the bare string.
  EXPECT_EQ(read_language(Json::parse(R"({"fr":null})")).value(), Language::Fr);
  // Matching is case-sensitive, and the message repeats the text as it was given.
  EXPECT_EQ(read_language(Json("DE")).error().message,
            "unknown variant `DE`, expected one of `auto`, `de`, `en`, `fr`, `it`, `bg`");
  EXPECT_FALSE(read_language(Json(5)));
  EXPECT_EQ(to_json_text(write_language(Language::It)), R"("it")");
  // The name is capitalised and differs from the lower-case text that write_language produces, so
  // the two are not interchangeable.
  EXPECT_EQ(language_name(Language::De), "De");
  // The vocabulary has no automatic choice.
  EXPECT_EQ(vocabulary::read_language(Json("auto")).error().message,
            "unknown variant `auto`, expected one of `de`, `en`, `fr`, `it`, `bg`");
  // A wrong type is worded differently from an unknown text: it names the type and value found.
  EXPECT_EQ(vocabulary::read_language(Json(true)).error().message,
            "invalid type: boolean `true`, expected string or map");
}

// kind() is the coarser text and name() the finer one. Server(503) and Unreadable share the kind
// "server", and only the name tells them apart. The quota kinds are irregular: Paused and InFlight
// carry no "quota_" prefix, and Unknown is plain "quota".
TEST(DictationValues, TextFormsOfEveryValue) {
  using C = TicketError::Case;
  const std::vector<std::tuple<TicketError, std::string, std::string>> tickets{
      {TicketError::of(C::Invalid), "invalid", "Invalid"},
      {TicketError::of(C::Unauthorized), "signed_out", "Unauthorized"},
      {TicketError::of(C::FeatureUnavailable), "unavailable", "FeatureUnavailable"},
      {TicketError::quota_of(QuotaKind::UserDay), "quota_user_day", "Quota(UserDay)"},
      {TicketError::quota_of(QuotaKind::OrgMonth), "quota_org_month", "Quota(OrgMonth)"},
      {TicketError::quota_of(QuotaKind::Budget), "quota_budget", "Quota(Budget)"},
      {TicketError::quota_of(QuotaKind::Paused), "paused", "Quota(Paused)"},
      {TicketError::quota_of(QuotaKind::InFlight), "in_flight", "Quota(InFlight)"},
      {TicketError::quota_of(QuotaKind::Unknown), "quota", "Quota(Unknown)"},
      {TicketError::server(503), "server", "Server(503)"},
      {TicketError::of(C::Unreadable), "server", "Unreadable"},
      {TicketError::of(C::Offline), "offline", "Offline"},
      {TicketError::of(C::NoAnswer), "no_answer", "NoAnswer"},
  };
  for (const auto& [error, kind, name] : tickets) {
    EXPECT_EQ(error.kind(), kind) << name;
    EXPECT_EQ(error.name(), name);
  }
  EXPECT_EQ(outcome_text(Outcome::NotTyped), "not_typed");
  EXPECT_EQ(outcome_text(Outcome::Kept), "kept");
  EXPECT_EQ(inject_error_kind(InjectError::FrontmostChanged), "focus_changed");
  EXPECT_EQ(capture_error_text(CaptureError::NoDevice), "no_microphone");
  // The number appears in the name for Refused and Unexpected, while Idle leaves it out.
  EXPECT_EQ((RelayEnd{RelayEnd::Kind::Refused, 503}).name(), "Refused(503)");
  EXPECT_EQ((RelayEnd{RelayEnd::Kind::Unexpected, 4999}).name(), "Unexpected(4999)");
  EXPECT_EQ((RelayEnd{RelayEnd::Kind::Idle, 0}).name(), "Idle");
  EXPECT_TRUE((RelayEnd{RelayEnd::Kind::GrantedTimeReached, 0}).is_normal());
  EXPECT_FALSE((RelayEnd{RelayEnd::Kind::Dropped, 0}).is_normal());
  // None of the other service states may share its text with Failed, or a reader of the text could
  // not tell them apart.
  for (const auto service : {Service::Offered, Service::NotOffered, Service::SignedOut, Service::Unreachable})
    EXPECT_NE(service_text(service), service_text(Service::Failed));
  EXPECT_EQ(service_text(Service::NotOffered), "not_offered");
}

TEST(DictationRecords, ArrayFormsAndFaultsAreWordedAsTheReaderWordsThem) {
  const auto added = vocabulary::NewVocabularyEntry::read(Json::parse(R"(["de","Praxis",["prak sis"]])"));
  ASSERT_TRUE(added);
  EXPECT_EQ(to_json_text(added->to_json()), R"({"language":"de","content":"Praxis","soundsLike":["prak sis"]})");
  // The message gives the length found and the full length of the record, which is 3 even though
  // soundsLike may be left out.
  EXPECT_EQ(vocabulary::NewVocabularyEntry::read(Json::parse(R"(["de"])")).error().message,
            "invalid length 1, expected struct NewVocabularyEntry with 3 elements");
  // The second element is missing and reads as an empty list, not as an error.
  EXPECT_EQ(vocabulary::VocabularyChange::read(Json::parse(R"(["Praxis"])"))->sounds_like, std::vector<std::string>{});
  EXPECT_EQ(vocabulary::NewVocabularyEntry::read(Json::parse(R"({"content":"x"})")).error().message,
            "missing field `language`");
  // read_body takes the raw text. A repeated key can be noticed only there, because a parsed JSON
  // object keeps one value per key.
  EXPECT_EQ(read_body<vocabulary::VocabularyEntry>(R"({"id":"a","content":"x","id":"b"})").error().message,
            "duplicate field `id`");
  // Null does not count as absent: leaving soundsLike out gives an empty list, but null is an
  // error.
  EXPECT_FALSE(read_body<vocabulary::VocabularyEntry>(R"({"id":"a","content":"x","soundsLike":null})"));
  // Text after the closing brace makes the whole body unreadable, even though the object before it
  // is complete.
  EXPECT_FALSE(read_body<vocabulary::VocabularyEntry>(R"({"id":"a","content":"x"} x)"));
  // Unknown fields are ignored and do not come back when the entry is written, while the missing
  // soundsLike is written out as an empty list.
  const auto entry = read_body<vocabulary::VocabularyEntry>(R"({"id":"a","content":"x","extra":1})");
  ASSERT_TRUE(entry);
  EXPECT_EQ(to_json_text(entry->to_json()), R"({"id":"a","content":"x","soundsLike":[]})");
}

// The health address swaps wss for https or ws for http, lowers the host's case, keeps a given
// port and replaces path, query and fragment with /health. Unencrypted ws is accepted for the
// whole loopback range, localhost and the IPv6 loopback, but not for a private network address. A
// web scheme or a missing one is refused even when the host would be fine.
TEST(RelayAddress, OnlyWssAnywhereOrWsToThisMachineHasAHealthAddress) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"wss://relay.example.com:8443/v1/stream?ticket=1#part", "https://relay.example.com:8443/health"},
      {"wss://Relay.Example.com/v1", "https://relay.example.com/health"},
      {"ws://127.0.0.1:9000/relay", "http://127.0.0.1:9000/health"},
      {"ws://127.8.0.1/relay", "http://127.8.0.1/health"},
      {"ws://localhost:81/relay", "http://localhost:81/health"},
      {"ws://[::1]:7000/relay", "http://[::1]:7000/health"},
      {"ws://relay.example.com/relay", std::nullopt},
      {"ws://10.0.0.1/relay", std::nullopt},
      {"https://relay.example.com/relay", std::nullopt},
      {"relay.example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [relay, health] : cases) {
    EXPECT_EQ(health_url(relay), health) << relay;
    // Ties the two functions together: an address is allowed exactly when it has a health address,
    // so a change to one rule alone fails here.
    EXPECT_EQ(relay_url_is_allowed(relay), health.has_value()) << relay;
  }
}

TEST(ReleaseWait, SipHashOfTheKeyAndOneByteFfSpreadsTheWait) {
  // The 0xFF byte follows the key's own bytes, so an empty key still hashes one byte.
  EXPECT_EQ(siphash13("\xFF"), 0x30406ea523c53defULL);
  EXPECT_EQ(siphash13("abc\xFF"), 0xef09e0f4895a251dULL);
  // 750 + h mod 501 thousandths of the base wait: 1090 for "", 1201 for "abc".
  EXPECT_EQ(release_wait(2s, ""), 2180ms);
  EXPECT_EQ(release_wait(8s, "abc"), 9608ms);
  std::set<std::chrono::nanoseconds::rep> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string key = "session-" + std::to_string(i);
    const auto wait = release_wait(2s, key);
    // The wait depends on the key and the base alone, so asking again for the same session gives
    // the same wait.
    EXPECT_EQ(wait, release_wait(2s, key));
    // The factor runs from 0.750 to 1.250, both ends included, which turns 2 s into 1.5 to 2.5 s
    // and 8 s into 6 to 10 s.
    EXPECT_GE(wait, 1500ms) << key;
    EXPECT_LE(wait, 2500ms) << key;
    const auto long_wait = release_wait(8s, key);
    EXPECT_GE(long_wait, 6s);
    EXPECT_LE(long_wait, 10s);
    seen.insert(wait.count());
  }
  // 200 keys share 501 possible factors, so some repeats are normal; an even spread gives about
  // 165 different waits. The keys are fixed, so the count does not vary between runs.
  EXPECT_GT(seen.size(), 150u);
  // Truncated at nanoseconds: 1 ns times at most 1.25 is still 1 ns or less.
  EXPECT_LE(release_wait(1ns, "abc"), 1ns);
}

// Only the claims vary. The signature is a plain placeholder, which works because reading the
// expiry does not check it.
std::string token_with(const std::string& claims) {
  return "eyJhbGciOiJub25lIn0." + base64url_encode(claims) + ".sig";
}

// The expiry must be an integer that fits 64 signed bits. Negative values pass, but a fraction, a
// quoted number and 1.7e9 do not, although the last is a whole number. 9223372036854775808 is one
// above the largest such value. The middle part has to be base64url without padding, so an added
// "=" spoils claims that would otherwise be read. Neither a readable header nor a third part is
// needed.
TEST(TokenExpiry, TheExpClaimOfTheMiddlePart) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {token_with(R"({"exp":1700000000})"), 1700000000},
      {"h." + base64url_encode(R"({"exp":42,"sub":"u"})"), 42},
      {token_with(R"({"exp":-5})"), -5},
      {token_with(R"({"exp":1700000000.5})"), std::nullopt},
      {token_with(R"({"exp":1.7e9})"), std::nullopt},
      {token_with(R"({"exp":"1700000000"})"), std::nullopt},
      {token_with(R"({"exp":9223372036854775808})"), std::nullopt},
      {token_with(R"({"sub":"u"})"), std::nullopt},
      {token_with("not json"), std::nullopt},
      {"h." + base64url_encode(R"({"exp":1})") + "=.s", std::nullopt},
      {"h.e30=.s", std::nullopt},
      {"h.!!!.s", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& [token, expiry] : cases) EXPECT_EQ(readiness::token_expires_at(token), expiry) << token;
}

// Flags that are not set are skipped and the rest keep their order, so the first, third and fifth
// words remain. Without any stage the list is empty.
TEST(TransportWords, TheSetFlagsInListOrder) {
  const std::array<std::pair<bool, std::string_view>, 5> flags{
      {{true, "connect"}, {false, "timeout"}, {true, "request"}, {false, "body"}, {true, "decode"}}};
  EXPECT_EQ(readiness::transport_words(flags), (std::vector<std::string_view>{"connect", "request", "decode"}));
  EXPECT_TRUE(readiness::stage_words({}).empty());
}

// Builds a failure without any transfer. An os_error of 0 stands for no system error, and the
// cause may stay empty.
HttpError failure_of(int os_error, HttpStages stages, std::string cause = {}) {
  HttpError error;
  error.os_error = os_error;
  error.stages = stages;
  error.cause = std::move(cause);
  return error;
}

// Refused means NoAnswer even while connecting, and an unreachable or downed network means
// Offline, for ENETDOWN even without a stage. Where the system error does not settle it, the stage
// does: failing to connect is Offline unless it also timed out, and other stages are NoAnswer.
// ECONNRESET shows this, being Offline during connect but NoAnswer in the body.
TEST(TransportError, TheFirstSystemErrorThenTheConnectStageDecide) {
  const HttpStages connect{.connect = true};
  const HttpStages connect_timeout{.connect = true, .timeout = true};
  const HttpStages waiting{.timeout = true, .request = true};
  const HttpStages body{.body = true};
  using C = TicketError::Case;
  const std::vector<std::tuple<HttpError, C, std::string>> cases{
      {failure_of(ECONNREFUSED, connect), C::NoAnswer, "NoAnswer"},
      {failure_of(EHOSTUNREACH, connect), C::Offline, "Offline"},
      {failure_of(ENETUNREACH, connect), C::Offline, "Offline"},
      {failure_of(ENETDOWN, {}), C::Offline, "Offline"},
      // A name that does not resolve: no system error, failed while connecting.
      {failure_of(0, connect, "Could not resolve host: relay.invalid"), C::Offline, "Offline"},
      {failure_of(0, connect_timeout), C::NoAnswer, "NoAnswer"},
      {failure_of(0, waiting), C::NoAnswer, "NoAnswer"},
      {failure_of(ECONNRESET, body), C::NoAnswer, "NoAnswer"},
      {failure_of(ECONNRESET, connect), C::Offline, "Offline"},
  };
  for (const auto& [failure, expected, name] : cases) {
    // A fresh capture per case, so the count of one warning below covers this failure alone.
    test::LogCapture log;
    EXPECT_EQ(transport_error("ticket", "send", failure).which, expected) << failure.os_error;
    const auto warnings = lines_with(log.text(), "[DICTATION] ticket send failed: ");
    ASSERT_EQ(warnings.size(), 1u) << log.text();
    EXPECT_NE(warnings[0].find("[warning]"), std::string::npos);
    EXPECT_TRUE(warnings[0].ends_with(" → " + name)) << warnings[0];
  }
}

// Stage words are joined with "+", or replaced by "other" when there are none. The causes follow
// after a colon, separated by " <- ", with the system error last; without a cause or system error
// the colon is left out too. The 111 in the expected text is the Linux number for a refused
// connection.
TEST(TransportFailure, StageWordsThenTheCausesOutermostFirst) {
  EXPECT_EQ(transport_failure(failure_of(0, {})), "other");
  EXPECT_EQ(transport_failure(failure_of(0, {.connect = true, .timeout = true})), "connect+timeout");
  EXPECT_EQ(transport_failure(failure_of(0, {.request = true, .body = true, .decode = true})), "request+body+decode");
  EXPECT_EQ(transport_failure(failure_of(ECONNREFUSED, {.connect = true}, "Failed to connect to 127.0.0.1 port 9")),
            "connect: Failed to connect to 127.0.0.1 port 9 <- Connection refused (os error 111)");
  EXPECT_EQ(transport_failure(failure_of(0, {.timeout = true, .request = true}, "Operation timed out")),
            "timeout+request: Operation timed out");
}

} // namespace
} // namespace corvella::dictation_test
