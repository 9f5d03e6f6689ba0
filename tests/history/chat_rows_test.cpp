// The chat rows as the backend sends them: strict reading, and what they become for the conversation and
// the two session lists.

#include <gtest/gtest.h>

#include "history/chat_rows.hpp"
#include "support/log_capture.hpp"
#include "util/random.hpp"

namespace corvella::history {
namespace {

// Each call builds a fresh row, so a test can change its copy freely. Later checks lean on these
// values: created_at has a +02:00 offset, updated_at has half a second, last_message_at is null
// rather than absent, and organization_id is the column that reading must tolerate.
Json session_row() {
  return Json{{"id", "s-1"},
              {"user_id", "u-1"},
              {"title", "Plan"},
              {"model_id", "m-1"},
              {"is_archived", false},
              {"last_message_at", nullptr},
              {"created_at", "2026-12-18T10:00:00+02:00"},
              {"updated_at", "2026-12-18T10:00:00.5Z"},
              {"organization_id", "o-1"}};
}

TEST(ChatRows, SessionRowsAreReadStrictly) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool readable;
  };
  // Each refused case spoils one column of a good row, so that column alone explains the result.
  // Null and missing are tried separately for title, because a required column may be neither.
  const std::vector<Case> cases{
      {"as sent, with an unknown column", [](Json&) {}, true},
      {"preview and last message absent", [](Json& r) { r.erase("last_message_at"); }, true},
      {"title null", [](Json& r) { r["title"] = nullptr; }, false},
      {"title missing", [](Json& r) { r.erase("title"); }, false},
      {"created_at without offset", [](Json& r) { r["created_at"] = "2026-12-18T10:00:00"; }, false},
      {"created_at not a time", [](Json& r) { r["created_at"] = "yesterday"; }, false},
      {"is_archived as text", [](Json& r) { r["is_archived"] = "false"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json row = session_row();
    c.change(row);
    EXPECT_EQ(SupabaseChatSession::read(row).has_value(), c.readable);
  }

  const auto row = SupabaseChatSession::read(session_row()).value();
  EXPECT_EQ(rfc3339_utc(row.created_at), "2026-12-18T08:00:00Z"); // +02:00 is held two hours earlier
  // A null last_message_at reads as no value, and the second case above shows that leaving the key
  // out is accepted too.
  EXPECT_FALSE(row.last_message_at);

  // A repeated key refuses the whole answer, not just its row.
  const std::string answer = R"([{"id":"a","user_id":"u","title":"t","model_id":"m","is_archived":false,)"
                             R"("created_at":"2026-12-18T10:00:00Z","updated_at":"2026-12-18T10:00:00Z","title":"u"}])";
  // Both titles are valid text and the other required columns are present, so the repetition is
  // the only ground for refusal.
  EXPECT_FALSE(read_json_text<std::vector<SupabaseChatSession>>(answer));
}

TEST(ChatRows, MessageRowsKeepTheirContentAsStored) {
  const Json base{{"id", "m-1"}, {"session_id", "s-1"}, {"role", "user"}, {"created_at", "2026-12-18T10:00:00Z"}};
  Json with_null = base;
  with_null["content"] = nullptr;
  // A stored null counts as content and is kept as JSON null, while a row without the key is
  // refused.
  const auto row = SupabaseChatMessage::read(with_null).value();
  EXPECT_TRUE(row.content.is_null());
  EXPECT_FALSE(row.metadata);
  EXPECT_FALSE(SupabaseChatMessage::read(base)) << "content is required";
}

TEST(ChatRows, ToMessageKeepsTheReadableBlocksAndWarnsOfTheRest) {
  // The capture must exist before to_message runs, since the checks below read the warnings that
  // call logs.
  test::LogCapture log;
  // Three elements go in: a readable text block, an object of unknown type and a bare number. One
  // block and two warnings should come out.
  SupabaseChatMessage row{.id = "m-1",
                          .session_id = "s-1",
                          .role = "Assistant",
                          .content = Json::array({Json{{"type", "text"}, {"text", "hi"}}, Json{{"type", "video"}}, 5}),
                          .metadata = std::nullopt,
                          .created_at = parse_rfc3339("2026-12-18T10:00:00Z").value()};
  const Message message = to_message(row);
  // Role names are case-sensitive: the capital A makes this one unknown, and the message is kept
  // under User instead of being dropped.
  EXPECT_EQ(message.role, Role::User);
  ASSERT_EQ(message.content.size(), 1u);
  EXPECT_EQ(message.content[0], ContentBlock::text("hi"));
  const std::string text = log.text();
  EXPECT_NE(text.find("[CHAT] Unknown message role 'Assistant', defaulting to User"), std::string::npos);
  std::size_t warnings = 0;
  // Searching again from at + 1 steps past the match just counted, so the loop ends after the last
  // one.
  for (auto at = text.find("[DESERIALIZE] Failed to deserialize ContentBlock"); at != std::string::npos;
       at = text.find("[DESERIALIZE] Failed to deserialize ContentBlock", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u);

  // One block object not inside an array: no blocks, and no warning.
  row.role = "assistant";
  row.content = Json{{"type", "text"}, {"text", "hi"}};
  // The same block was kept above as an array element, so the missing array alone empties the
  // content.
  EXPECT_TRUE(to_message(row).content.empty());
}

TEST(ChatRows, SummariesOfBothLists) {
  Json with_message = session_row();
  with_message["last_message_at"] = "2026-12-18T11:00:00Z";
  with_message["preview"] = "last words";
  const auto quiet = SupabaseChatSession::read(session_row()).value();
  const auto active = SupabaseChatSession::read(with_message).value();

  // Comparing the whole text also fixes key order and time format: whole seconds print no
  // fraction, .5 prints as .500, and an absent preview is left out rather than written as null.
  EXPECT_EQ(to_json_text(SessionSummary::from(quiet).to_json()),
            R"({"id":"s-1","title":"Plan","model_id":"m-1","created_at":"2026-12-18T08:00:00Z",)"
            R"("updated_at":"2026-12-18T10:00:00.500Z","status":{"type":"active"},"message_count":0})");
  // The row holds no message count. The summary gives 1 for this row, which has a last message and
  // preview, and 0 for the quiet one.
  EXPECT_EQ(SessionSummary::from(active).message_count, 1u);
  EXPECT_EQ(SessionSummary::from(active).to_json()["preview"], "last words");

  // The search list writes the same instant with +00:00 where the other list writes Z, so the two
  // formats are not interchangeable.
  EXPECT_EQ(to_json_text(search_summary(quiet).to_json()),
            R"({"id":"s-1","title":"Plan","updated_at":"2026-12-18T10:00:00.500+00:00"})");
}

TEST(Uuid, CanonicalFormOfEveryStandardSpelling) {
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Case, hyphens and a full pair of braces may vary, but the urn:uuid: prefix needs the
  // hyphenated form. An unclosed brace, a non-hex digit such as g, and empty text give no value.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {canonical, canonical},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", canonical},
      {"0f8fad5bd9cb469fa16570867728950e", canonical},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", canonical},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", canonical},
      {"urn:uuid:0f8fad5bd9cb469fa16570867728950e", std::nullopt},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(canonical_uuid(text), expected) << text;
}

} // namespace
} // namespace corvella::history
