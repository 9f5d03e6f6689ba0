// The entry rows of kb_entry_versions and their entries: which columns are required, the defaults of
// the conversion, the time forms of the reply, and reading one entry by its id against the fake
// backend (the query, an id that stays one query value, the failures).

#include <gtest/gtest.h>

#include "entries_support.hpp"
#include "knowledge/knowledge_entries.hpp"

namespace corvella::knowledge_test {
namespace {

using services_test::answer_of;
using services_test::error_of;
using testing::FakeAnswer;

// A row's entry as the commands write it, or the reader's failure.
std::string entry_text(const Json& row) {
  auto read = knowledge::KnowledgeEntryRow::read(row);
  if (!read) return "unreadable: " + read.error().message;
  return to_json_text(knowledge::entry_from_row(*read).to_json());
}

Json with(Json row, const std::string& key, Json value) {
  row[key] = std::move(value);
  return row;
}
Json without(Json row, const std::string& key) {
  row.erase(key);
  return row;
}

TEST(KnowledgeEntryRows, ConvertToEntriesWithTheirDefaults) {
  const Json row = entry_row("e-1");
  const std::string full =
      R"({"id":"e-1","organization_id":"org-1","title":"Titel e-1","content":"Inhalt e-1","tags":["a"],)"
      R"("source_session_id":null,"created_by":"u-1","created_at":"2026-03-01T09:00:00Z",)"
      R"("updated_at":"2026-03-01T09:00:00Z","is_stale":false})";
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = full;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<std::pair<Json, std::string>> cases{
      {row, full},
      {with(row, "tags", nullptr), replaced(R"("tags":["a"])", R"("tags":[])")},
      {without(row, "tags"), replaced(R"("tags":["a"])", R"("tags":[])")},
      {with(row, "organization_id", nullptr), replaced(R"("organization_id":"org-1")", R"("organization_id":"")")},
      {without(row, "organization_id"), replaced(R"("organization_id":"org-1")", R"("organization_id":"")")},
      {with(row, "is_stale", nullptr), replaced(R"("is_stale":false)", R"("is_stale":true)")},
      {without(row, "is_stale"), replaced(R"("is_stale":false)", R"("is_stale":true)")},
      {with(row, "is_stale", true), replaced(R"("is_stale":false)", R"("is_stale":true)")},
      {with(row, "source_session_id", "s-9"), replaced(R"("source_session_id":null)", R"("source_session_id":"s-9")")},
      {with(with(row, "unknown_column", {{"x", 1}}), "chunk_count", 3), full},
  };
  for (const auto& [stored, written] : cases) EXPECT_EQ(entry_text(stored), written) << stored.dump();

  // Time forms: any offset to UTC, as many fractional digits as the value needs.

  const std::vector<std::pair<std::string, std::string>> times{
      {"2026-03-01T10:00:00+01:00", "2026-03-01T09:00:00Z"},
      {"2026-03-01T00:30:00+01:00", "2026-02-28T23:30:00Z"},
      {"2026-03-01T10:00:00.123456+01:00", "2026-03-01T09:00:00.123456Z"},
      {"2026-03-01T10:00:00.120000Z", "2026-03-01T10:00:00.120Z"},
      {"2026-03-01T10:00:00.123456789-02:30", "2026-03-01T12:30:00.123456789Z"},
  };
  for (const auto& [stored, written] : times) {
    const Json entry = Json::parse(entry_text(with(row, "created_at", stored)));
    EXPECT_EQ(entry.at("created_at"), written) << stored;
    EXPECT_EQ(entry.at("updated_at"), written) << stored;
  }
}

TEST(KnowledgeEntryRows, RefuseARowWithoutAColumnTheReplyDoesNotNeed) {
  const Json row = entry_row("e-1");
  const std::vector<Json> broken{
      without(row, "content_format"),
      with(row, "is_published", nullptr),
      without(row, "document_id"),
      with(row, "version_number", 1.5),
      with(row, "is_shared", "no"),
      with(row, "tags", {1}),
      with(row, "created_at", "2026-03-01 10:00"),
      with(row, "chunk_count", "3"),
      Json::array(),
  };
  for (const auto& value : broken) EXPECT_TRUE(entry_text(value).starts_with("unreadable")) << value.dump();
  // A key given twice makes the whole answer unreadable.
  const std::string text = row.dump();
  const std::string repeated = text.substr(0, text.size() - 1) + R"(,"title":"again"})";
  EXPECT_FALSE(read_json_text<std::vector<knowledge::KnowledgeEntryRow>>("[" + repeated + "]"));
}

TEST(KnowledgeEntryRows, AlsoReadFromTheArrayOfTheir21Values) {
  const Json values{"e-1",   "d-1",   1,       "T",     "C",     "html", Json::array(),          true,
                    nullptr, "org-1", false,   nullptr, nullptr, "u-1",  "2026-03-01T10:00:00Z", nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr};
  const auto read = knowledge::KnowledgeEntryRow::read(values);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->organization_id, "org-1");
  EXPECT_FALSE(read->is_stale);
  Json shorter = values;
  shorter.erase(shorter.end() - 1);
  EXPECT_FALSE(knowledge::KnowledgeEntryRow::read(shorter));
}

class EntryReading : public EntriesTest {
 protected:
  void SetUp() override {
    EntriesTest::SetUp();
    store_program_sign_in("u-1");
    backend().set_rows("kb_entry_versions", {entry_row("e-1"), entry_row("e-2", "org-2")});
    backend().server().clear_requests();
  }
};

TEST_F(EntryReading, ReadsTheRowByItsIdWithoutASelectedOrganisation) {
  const auto answer = get_entry({{"entryId", "e-2"}});
  ASSERT_TRUE(answer) << answer.error().value;
  EXPECT_EQ(answer_of(answer).at("organization_id"), "org-2");
  EXPECT_EQ(answer_of(answer).at("created_at"), "2026-03-01T09:00:00Z");
  const auto request = sent().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/rest/v1/kb_entry_versions");
  EXPECT_EQ(request.params, (std::multimap<std::string, std::string>{{"select", "*"}, {"id", "eq.e-2"}}));
  EXPECT_EQ(request.header("Accept-Profile"), "api");
}

TEST_F(EntryReading, AnIdWithQueryCharactersStaysOneValue) {
  for (const std::string id : {"e-1&id=eq.e-2", "e-1=x", "e-1#", "", "e-1,e-2"}) {
    SCOPED_TRACE(id);
    backend().server().clear_requests();
    EXPECT_EQ(answer_of(get_entry({{"entryId", id}})), error_of(AppError::validation("Entry not found")));
    const auto request = sent().at(0);
    EXPECT_EQ(request.params, (std::multimap<std::string, std::string>{{"select", "*"}, {"id", "eq." + id}}));
  }
}

TEST_F(EntryReading, AnswersTheQueryFailures) {
  const std::vector<std::pair<FakeAnswer, AppError>> cases{
      {FakeAnswer{401, R"({"message":"JWT"})"}, AppError::unauthorized()},
      {FakeAnswer{403, R"({"message":"no"})"}, AppError::unauthorized()},
      {FakeAnswer{500, "busy", "text/plain"}, AppError::supabase("Query failed")},
      {FakeAnswer{200, R"([{"id":"e-1"}])"},
       AppError::supabase("Invalid query response: error decoding response body")},
      {FakeAnswer{200, "{}"}, AppError::supabase("Invalid query response: error decoding response body")},
  };
  for (const auto& [scripted, error] : cases) {
    SCOPED_TRACE(scripted.body);
    backend().script("GET", "/rest/v1/kb_entry_versions", {scripted});
    EXPECT_EQ(answer_of(get_entry({{"entryId", "e-1"}})), error_of(error));
  }
}

TEST_F(EntryReading, RefusesAMissingOrMistypedIdBeforeAnyCall) {
  EXPECT_FALSE(get_entry({{"entryId", 7}}));
  EXPECT_FALSE(get_entry(Json::object()));
  EXPECT_TRUE(sent().empty());
}

TEST_F(EntriesTest, ReadingAnEntryWithoutSignInIsUnauthorized) {
  EXPECT_EQ(answer_of(get_entry({{"entryId", "e-1"}})), error_of(AppError::unauthorized()));
  EXPECT_TRUE(sent().empty());
}

} // namespace
} // namespace corvella::knowledge_test
