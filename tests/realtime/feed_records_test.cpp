#include <gtest/gtest.h>

#include "fakes/fake_backend.hpp"
#include "realtime/feed_records.hpp"
#include "support/event_recorder.hpp"
#include "util/encoding.hpp"

namespace corvella::realtime {
namespace {

TEST(PhoenixMessage, WritesKeysInFrameOrderAndNullRef) {
  const PhoenixMessage with_ref{"phoenix", "heartbeat", Json::object(), "7"};
  EXPECT_EQ(with_ref.to_text(), R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"7"})");
  const PhoenixMessage without_ref{"t", "e", Json{{"b", 1}, {"a", nullptr}}, std::nullopt};
  EXPECT_EQ(without_ref.to_text(), R"({"topic":"t","event":"e","payload":{"a":null,"b":1},"ref":null})");
}

TEST(PhoenixMessage, ReadsFramesByTheirRules) {
  struct Case {
    const char* text;
    std::optional<PhoenixMessage> frame; // none: unreadable
    const char* error = "";
  };
  const std::vector<Case> cases = {
      {R"({"topic":"t","event":"e","payload":{"x":1},"ref":"3"})", PhoenixMessage{"t", "e", Json{{"x", 1}}, "3"}},
      {R"({"ref":null,"payload":null,"event":"e","topic":"t"})", PhoenixMessage{"t", "e", Json(), std::nullopt}},
      {R"({"topic":"t","event":"e","payload":[],"join_ref":"1"} )", PhoenixMessage{"t", "e", Json::array(), {}}},
      {R"({"topic":"t","event":"e"})", std::nullopt, "missing field `payload`"},
      {R"({"event":"e","payload":{}})", std::nullopt, "missing field `topic`"},
      {R"({"topic":"t","event":5,"payload":{}})", std::nullopt, "invalid type"},
      {R"({"topic":"t","event":"e","payload":{},"ref":4})", std::nullopt, "invalid type"},
      {R"({"topic":"t","topic":"u","event":"e","payload":{}})", std::nullopt, "repeated key \"topic\""},
      {"not json", std::nullopt, ""},
      {R"({"topic":"t","event":"e","payload":{}} x)", std::nullopt, ""},
      {R"(["t","e",{},null])", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = PhoenixMessage::read_text(c.text);
    ASSERT_EQ(read.has_value(), c.frame.has_value());
    if (c.frame) {
      EXPECT_EQ(*read, *c.frame);
    } else {
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
    }
  }
}

TEST(JoinPayload, SubscribesToTheThreeTablesInSortedKeyOrder) {
  EXPECT_EQ(to_json_text(join_payload("42", "tok")),
            R"({"access_token":"tok","config":{"postgres_changes":[)"
            R"({"event":"*","filter":"user_id=eq.42","schema":"api","table":"chat_sessions"},)"
            R"({"event":"*","schema":"api","table":"chat_messages"},)"
            R"({"event":"*","schema":"api","table":"notes"}]}})");
}

TEST(PostgresChange, ReadsNullRowsAsNoneAndNeedsItsThreeTexts) {
  auto change =
      PostgresChange::read(Json::parse(R"({"type":"INSERT","table":"x","schema":"api","record":null,"x":1})"));
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->record);
  EXPECT_FALSE(change->old_record);
  EXPECT_FALSE(PostgresChange::read(Json::parse(R"({"type":"INSERT","table":"x"})")));
  EXPECT_FALSE(SessionInsertPayload::read(
      Json::parse(R"({"id":"s","title":"t","model_id":null,"created_at":"a","updated_at":"b"})")));
}

TEST(NoteChangeEvent, OnlyForNotesWithMissingRowsAsNull) {
  const PostgresChange insert{"INSERT", "notes", "other", Json{{"id", "n"}}, std::nullopt};
  EXPECT_EQ(note_change_event(insert), (Json{{"eventType", "INSERT"}, {"new", {{"id", "n"}}}, {"old", nullptr}}));
  const PostgresChange bare_delete{"DELETE", "notes", "api", std::nullopt, std::nullopt};
  EXPECT_EQ(to_json_text(*note_change_event(bare_delete)), R"({"eventType":"DELETE","new":null,"old":null})");
  EXPECT_FALSE(note_change_event({"INSERT", "chat_sessions", "api", Json::object(), std::nullopt}));
}

TEST(ParseDatetime, ReadsAnyOffsetAndFallsBackToNow) {
  EXPECT_EQ(rfc3339_utc(parse_datetime("2025-03-01T10:30:00+01:00")), "2025-03-01T09:30:00Z");
  for (const char* bad : {"", "2025-03-01T10:30:00", "yesterday"}) {
    const auto before = now_utc();
    const auto parsed = parse_datetime(bad);
    EXPECT_GE(parsed, before) << bad;
    EXPECT_LE(parsed, now_utc()) << bad;
  }
}

TEST(ExtractUserId, ReadsSubOrNamesTheFault) {
  const auto part = [](std::string_view json) { return base64url_encode(json); };
  struct Case {
    std::string token;
    std::optional<std::string> user; // none: the error text below
    std::string error;
  };
  const std::vector<Case> cases = {
      {testing::FakeBackend::make_jwt({{"sub", "user-1"}}), "user-1", ""},
      {"h." + part(R"({"sub":"u-2","a":"??>"})") + ".s", "u-2", ""}, // "-" and "_" in the middle part
      {"a.b", std::nullopt, "Authentication error: Invalid JWT format"},
      {"a.b.c.d", std::nullopt, "Authentication error: Invalid JWT format"},
      {"h.abcde.s", std::nullopt, "Authentication error: Failed to decode JWT payload: not valid base64"},
      {"h." + part("\xff\xfe") + ".s", std::nullopt,
       "Authentication error: Invalid UTF-8 in JWT payload: invalid byte sequence"},
      {"h." + part("{nope") + ".s", std::nullopt, "Authentication error: Invalid JSON in JWT payload"},
      {"h." + part(R"({"sub":5})") + ".s", std::nullopt, "Authentication error: Missing 'sub' claim in JWT"},
      {"h." + part("[1]") + ".s", std::nullopt, "Authentication error: Missing 'sub' claim in JWT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    auto user = extract_user_id_from_jwt(c.token);
    ASSERT_EQ(user.has_value(), c.user.has_value());
    if (c.user) {
      EXPECT_EQ(*user, *c.user);
    } else {
      EXPECT_EQ(user.error().kind(), AppError::Kind::Auth);
      EXPECT_EQ(user.error().message().rfind(c.error, 0), 0u) << user.error().message();
    }
  }
}

TEST(ConnectionStatus, IsEmittedAsItsLowerCaseWord) {
  test::EventRecorder events;
  const std::vector<std::pair<ConnectionStatus, std::string>> statuses = {
      {ConnectionStatus::Connecting, "connecting"},
      {ConnectionStatus::Connected, "connected"},
      {ConnectionStatus::Reconnecting, "reconnecting"},
      {ConnectionStatus::Failed, "failed"},
      {ConnectionStatus::Disconnected, "disconnected"}};
  for (const auto& [status, word] : statuses) emit_status(events, status);
  const auto payloads = events.payloads("realtime-status");
  ASSERT_EQ(payloads.size(), statuses.size());
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(payloads[i], OrderedJson(statuses[i].second));
    EXPECT_EQ(std::string(status_name(statuses[i].first)).size(), statuses[i].second.size());
  }
}

} // namespace
} // namespace corvella::realtime
