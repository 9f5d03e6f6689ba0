/*
 * Feeds hand-built realtime frames to the two change handlers and checks what they emit to the
 * window and what they write to the log. A recorder stands in for the window and a log capture for
 * the log, both created afresh for each case of the main table. Further tests keep document text
 * out of the log, let the window throw, and call the row transform directly. No socket or feed is
 * involved: each frame goes straight into a handler as a parsed payload.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "knowledge/document_changes.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"

namespace corvella::knowledge {
namespace {

// The document expected from the row used in the table below. Its id is the row's document_id, the
// version's own id and number do not appear, and the fields the row lacks are filled in, for
// instance "markdown" for the format and null for the tags.
const std::string kDocumentD1 =
    R"({"id":"d1","title":"T","content":"C","content_format":"markdown","tags":null,"isShared":false,)"
    R"("organizationId":null,"isOwner":false,"sourceSessionId":null,"isStale":false})";

// Wraps a change in the "data" object the handler looks for. A null record or old record is left
// out altogether, so the cases without a row test a missing key and not a null value.
Json change(const std::string& type, const std::string& table, const Json& record, const Json& old_record) {
  Json data = {{"type", type}, {"table", table}, {"schema", "api"}};
  if (!record.is_null()) data["record"] = record;
  if (!old_record.is_null()) data["old_record"] = old_record;
  return Json{{"data", data}};
}

// A window that can no longer be reached: each emission throws, and the text of the exception must
// turn up in the log.
struct FailingSink : EventSink {
  void emit(std::string_view, const OrderedJson&) override { throw std::runtime_error("window gone"); }
};

// Inserts and updates carry the document and a null documentId, while deletes and unshares carry
// the id and a null document. Frames that cannot be used emit nothing and are told apart by their
// log lines.
TEST(DocumentChangesTest, FramesBecomeTheirEventsOrAreDroppedWithTheirLogLine) {
  // Has both ids, x1 for the version and d1 for the document, so a mix-up of the two shows in the
  // emitted event.
  const Json row = Json::parse(R"({"id":"x1","document_id":"d1","title":"T","content":"C","version_number":3})");
  struct Case {
    std::string name;
    // Chooses the handler: true for handle_broadcast, false for handle_postgres_changes.
    bool broadcast;
    Json payload;
    std::string event;            // the emitted payload, empty when none
    std::vector<std::string> log; // lines that must appear
  };
  // The insert without document_id fails on a missing `id` although its row has one: the transform
  // drops the version's id when there is no document_id to replace it. The log then lists just the
  // row's keys and the version id. For deletes the log shortens the id to eight characters, so
  // 0123456789ab appears as 01234567 while the event keeps all twelve.
  const std::vector<Case> cases = {
      {"insert",
       false,
       change("INSERT", "kb_entry_versions", row, nullptr),
       R"({"eventType":"INSERT","document":)" + kDocumentD1 + R"(,"documentId":null})",
       {"Document inserted: d1"}},
      {"update",
       false,
       change("UPDATE", "kb_entry_versions", row, nullptr),
       R"({"eventType":"UPDATE","document":)" + kDocumentD1 + R"(,"documentId":null})",
       {"Document updated: d1", "[FIELD AUDIT] doc_id=d1", "Successfully emitted UPDATE event to frontend"}},
      {"insert without document_id",
       false,
       change("INSERT", "kb_entry_versions", Json{{"id", "x1"}, {"title", "T"}, {"content", "C"}}, nullptr),
       "",
       {"Failed to parse INSERT document: missing field `id`",
        R"(Raw record that failed to parse: ["content", "id", "title"] (version Some("x1")))"}},
      {"update without a row",
       false,
       change("UPDATE", "kb_entry_versions", nullptr, nullptr),
       "",
       {"Parsed change: table=kb_entry_versions, type=UPDATE"}},
      {"delete by document id",
       false,
       change("DELETE", "kb_entry_versions", nullptr, {{"id", "x1"}, {"document_id", "d1"}}),
       R"({"eventType":"DELETE","document":null,"documentId":"d1"})",
       {"[DELETE] ✅ Extracted document_id: d1 (first 8: d1)", "IPC event emitted successfully"}},
      {"delete of a long id",
       false,
       change("DELETE", "kb_entry_versions", nullptr, {{"id", "x1"}, {"document_id", "0123456789ab"}}),
       R"({"eventType":"DELETE","document":null,"documentId":"0123456789ab"})",
       {"(first 8: 01234567)"}},
      {"delete without document id",
       false,
       change("DELETE", "kb_entry_versions", nullptr, {{"id", "x1"}}),
       "",
       {"DELETE event missing document_id field", R"(Available fields: ["id"])"}},
      {"delete without old row",
       false,
       change("DELETE", "kb_entry_versions", nullptr, nullptr),
       "",
       {"DELETE event missing old_record"}},
      {"other table", false, change("INSERT", "notes", row, nullptr), "", {"Ignoring change for table: notes"}},
      {"lower-case type",
       false,
       change("insert", "kb_entry_versions", row, nullptr),
       "",
       {"Unhandled change type: insert"}},
      {"truncate",
       false,
       change("TRUNCATE", "kb_entry_versions", nullptr, nullptr),
       "",
       {"Unhandled change type: TRUNCATE"}},
      {"no schema",
       false,
       Json{{"data", {{"type", "INSERT"}, {"table", "kb_entry_versions"}}}},
       "",
       {"Failed to parse PostgresChange from data"}},
      {"no data", false, Json::object(), "", {"No 'data' field in postgres_changes payload"}},
      {"payload not an object", false, Json::array(), "", {"No 'data' field in postgres_changes payload"}},
      {"unshare",
       true,
       Json{{"event", "document_unshared"}, {"payload", {{"document_id", "d2"}}}},
       R"({"eventType":"UNSHARE","document":null,"documentId":"d2"})",
       {"Broadcasting UNSHARE for document_id: d2", "Successfully emitted broadcast UNSHARE event to frontend"}},
      {"deleted with empty id",
       true,
       Json{{"event", "document_deleted"}, {"payload", {{"document_id", ""}}}},
       R"({"eventType":"DELETE","document":null,"documentId":""})",
       {"Broadcasting DELETE for document_id: "}},
      {"unshare without id",
       true,
       Json{{"event", "document_unshared"}, {"payload", Json::object()}},
       "",
       {"document_unshared broadcast missing document_id in payload.payload"}},
      {"other broadcast", true, Json{{"event", "document_moved"}, {"payload", {{"document_id", "d2"}}}}, "", {}},
      {"broadcast without event", true, Json{{"payload", {{"document_id", "d2"}}}}, "", {}},
  };
  for (const auto& c : cases) {
    // Created for each case, so that events and log lines of an earlier case cannot satisfy a
    // later one.
    test::EventRecorder events;
    test::LogCapture log;
    if (c.broadcast)
      handle_broadcast(c.payload, events);
    else
      handle_postgres_changes(c.payload, events);
    const auto emitted = events.payloads(kDocumentChangedEvent);
    if (c.event.empty()) {
      EXPECT_TRUE(emitted.empty()) << c.name;
    } else {
      // Has to end the test on a mismatch, since the next line reads the first payload.
      ASSERT_EQ(emitted.size(), 1u) << c.name;
      EXPECT_EQ(to_json_text(emitted[0]), c.event) << c.name;
    }
    // Compares the count of all events with those under the expected name, so an event sent under
    // a different name is noticed.
    EXPECT_EQ(events.events().size(), emitted.size()) << c.name;
    const std::string text = log.text();
    // Looks for fragments anywhere in the log. Their order is not checked, and further lines are
    // allowed.
    for (const auto& line : c.log)
      EXPECT_NE(text.find(line), std::string::npos) << c.name << ": " << line << "\n" << text;
    // From "Parsed change" to the end of the log, the first line break must also be the last
    // character. That proves the handler stopped quietly there, which the search for fragments
    // above cannot show.
    if (c.name == "update without a row") {
      EXPECT_EQ(text.substr(text.find("Parsed change")).find('\n'), text.substr(text.find("Parsed change")).size() - 1)
          << "nothing is logged after the parsed change";
    }
    // Broadcasts that are passed over leave exactly one line, the note of their arrival. Counting
    // line breaks catches an additional message.
    if (c.broadcast && c.log.empty()) {
      EXPECT_NE(text.find("broadcast event received!"), std::string::npos);
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.name;
    }
  }
}

// Covers both ways a row meets the log: an insert that fails to parse, and an update that succeeds
// and is audited field by field.
TEST(DocumentChangesTest, DocumentContentNeverReachesTheLogAtInfo) {
  test::EventRecorder events;
  test::LogCapture log;
  // Lacks a document_id on purpose, which leads to the message about the raw record. That message
  // may name the keys but not their values.
  const Json secret_row = {{"id", "x1"}, {"title", "Payroll secrets"}, {"content", "salary table"}};
  handle_postgres_changes(change("INSERT", "kb_entry_versions", secret_row, nullptr), events);
  handle_postgres_changes(
      change("UPDATE", "kb_entry_versions",
             {{"id", "x1"}, {"document_id", "d"}, {"title", "Payroll secrets"}, {"content", "salary table"}}, nullptr),
      events);
  const std::string text = log.text();
  EXPECT_EQ(text.find("Payroll"), std::string::npos) << text;
  EXPECT_EQ(text.find("salary"), std::string::npos) << text;
}

// The sink throws in all three calls. An exception leaving a handler would end the test before the
// log is read, so reaching the checks already shows that it was caught.
TEST(DocumentChangesTest, FailedEmissionIsLoggedAndPassedOver) {
  FailingSink events;
  test::LogCapture log;
  handle_broadcast(Json{{"event", "document_deleted"}, {"payload", {{"document_id", "d2"}}}}, events);
  handle_postgres_changes(change("DELETE", "kb_entry_versions", nullptr, {{"id", "x"}, {"document_id", "d3"}}), events);
  // The row has a document_id, a title and a content, so it parses and gets as far as the
  // emission. Broadcasts, deletes and inserts each report the failure in their own words, hence
  // three different lines below.
  handle_postgres_changes(change("INSERT", "kb_entry_versions",
                                 {{"id", "x"}, {"document_id", "d4"}, {"title", ""}, {"content", ""}}, nullptr),
                          events);
  const std::string text = log.text();
  EXPECT_NE(text.find("Failed to emit broadcast DELETE event: window gone"), std::string::npos) << text;
  EXPECT_NE(text.find("❌ Failed to emit IPC event: window gone"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to emit document-changed: window gone"), std::string::npos) << text;
}

// The row's document_id becomes the id and the former id becomes versionId, whatever JSON type
// they have.
TEST(DocumentChangesTest, TransformMovesTheDocumentIdIntoPlace) {
  struct Case {
    Json row;
    Json expected;
  };
  // Both ids are needed for the swap. With only an id, or only a document_id, that key is removed
  // and nothing takes its place, so {"document_id":"d"} becomes an empty object. Values that are
  // not objects come back unchanged.
  const std::vector<Case> cases = {
      {Json::parse(R"({"id":1,"document_id":"d"})"), Json::parse(R"({"id":"d","versionId":1})")},
      {Json::parse(R"({"id":"v","document_id":{"x":1},"title":"t"})"),
       Json::parse(R"({"id":{"x":1},"versionId":"v","title":"t"})")},
      {Json::parse(R"({"id":"v","title":"t"})"), Json::parse(R"({"title":"t"})")},
      {Json::parse(R"({"document_id":"d"})"), Json::object()},
      {Json::parse(R"([1,2])"), Json::parse(R"([1,2])")},
      {Json("text"), Json("text")},
  };
  // Compares JSON values and not text, so the order of the keys does not matter here.
  for (const auto& c : cases) EXPECT_EQ(transform_postgres_row(c.row), c.expected) << c.row.dump();
}

} // namespace
} // namespace corvella::knowledge
