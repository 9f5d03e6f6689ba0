// Reading a planned write out of a tool result, and writing it for the approval card.

#include <gtest/gtest.h>

#include "engine/write_proposal.hpp"

namespace corvella::engine {
namespace {

// Checks how a tool result becomes a WriteProposal and how a proposal is written back as JSON. The
// report text here and the value from report_proposal() are two forms of the same data, and the
// tests compare one with the other, so a change to either needs the same change in the other.
// Parsing is driven by a table of contents and expected values, writing is compared as exact text,
// and the last test shows that the operation's name decides whether a result is parsed as a
// proposal.
const std::string kReport =
    R"j({"statements":[{"sql":"INSERT INTO terminart (name) VALUES ($1)","params":["Kontrolle"]}],)j"
    R"j("created":1,"skipped":2,"errors":["row 3: no colour"],)j"
    R"j("target":{"host":"db.example","port":5432,"database":"praxis","username":"vireon","kundennummer":"K-17"}})j";

// The report text has no "changes" key, so the changes stay empty here, and the writing test below
// then expects an explicit empty list for them.
WriteProposal report_proposal() {
  WriteProposal p;
  p.statements = {PlannedStatement{"INSERT INTO terminart (name) VALUES ($1)", {"Kontrolle"}}};
  p.created = 1;
  p.skipped = 2;
  p.errors = {"row 3: no colour"};
  p.target = WriteTarget{"db.example", 5432, "praxis", "vireon", "K-17"};
  return p;
}

// The connector's write envelope with the report as JSON text in "result".
std::string envelope(const std::string& result) {
  // The report goes in as a JSON string, so its quotes are escaped and the parser must parse
  // twice: first the envelope, then the text found in "result".
  return to_json_text(Json{{"ok", true}, {"error", nullptr}, {"result", result}});
}

TEST(WriteProposal, ParsesTheEnvelopeOrTheReportItself) {
  // Expected by the cases that hold a single statement and nothing else of use: absent params,
  // counts, errors, target and changes must come out empty, zero or nullopt.
  const WriteProposal statement_only{{PlannedStatement{"DELETE FROM cache", {}}}, 0, 0, {}, std::nullopt, {}};
  const WriteProposal changes_too{{PlannedStatement{"SELECT 1", {}}},   0, 0, {}, std::nullopt,
                                  {PlannedChange{"Formular", "neu", 2}}};
  struct Case {
    std::string name;
    std::string content;
    // nullopt means that the content is refused as a whole; no case expects a partly filled
    // proposal.
    std::optional<WriteProposal> expected;
  };
  // Absent and null differ: a missing "params", "created", "errors" or "changes" takes its
  // default, while null there refuses the proposal; only for "target" does a case accept null. An
  // empty statement list passes if there are changes, but the key itself must be present. The
  // numeric limits are probed from outside: 4294967296 is 2^32, one more than 32 bits can hold,
  // and port 70000 lies above 65535.
  const std::vector<Case> cases = {
      {"envelope", envelope(kReport), report_proposal()},
      {"direct report", kReport, report_proposal()},
      {"other keys are ignored", R"j({"note":"x","statements":[{"sql":"DELETE FROM cache","extra":1}]})j",
       statement_only},
      {"result that is no string: the whole value",
       R"j({"result":{"x":1},"statements":[{"sql":"DELETE FROM cache"}]})j", statement_only},
      {"statement without params", R"j({"statements":[{"sql":"DELETE FROM cache"}]})j", statement_only},
      {"null target", R"j({"statements":[{"sql":"DELETE FROM cache"}],"target":null})j", statement_only},
      {"statements and changes",
       R"j({"statements":[{"sql":"SELECT 1"}],"changes":[{"class":"Formular","kind":"neu","count":2}]})j", changes_too},
      {"changes without statements planned",
       R"j({"statements":[],"changes":[{"class":"Formular","kind":"neu","count":2}]})j",
       WriteProposal{{}, 0, 0, {}, std::nullopt, {PlannedChange{"Formular", "neu", 2}}}},
      {"not JSON", "Imported 3 rows.", std::nullopt},
      {"envelope whose result is not JSON", envelope("not json {"), std::nullopt},
      {"envelope whose result is no proposal", envelope(R"j({"rows":[]})j"), std::nullopt},
      {"no statements", R"j({"statements":[]})j", std::nullopt},
      {"no statements key, with changes", R"j({"changes":[{"class":"Formular","kind":"neu","count":2}]})j",
       std::nullopt},
      {"not an object", R"j([{"sql":"SELECT 1"}])j", std::nullopt},
      {"repeated key", R"j({"statements":[{"sql":"SELECT 1"}],"created":1,"created":2})j", std::nullopt},
      {"repeated key inside the envelope's report", envelope(R"j({"statements":[{"sql":"a","sql":"b"}]})j"),
       std::nullopt},
      {"statement without sql", R"j({"statements":[{"params":[]}]})j", std::nullopt},
      {"null parameter", R"j({"statements":[{"sql":"SELECT $1","params":[null]}]})j", std::nullopt},
      {"numeric parameter", R"j({"statements":[{"sql":"SELECT $1","params":[1]}]})j", std::nullopt},
      {"null params", R"j({"statements":[{"sql":"SELECT 1","params":null}]})j", std::nullopt},
      {"null created", R"j({"statements":[{"sql":"SELECT 1"}],"created":null})j", std::nullopt},
      {"negative skipped", R"j({"statements":[{"sql":"SELECT 1"}],"skipped":-1})j", std::nullopt},
      {"created past 32 bits", R"j({"statements":[{"sql":"SELECT 1"}],"created":4294967296})j", std::nullopt},
      {"null errors", R"j({"statements":[{"sql":"SELECT 1"}],"errors":null})j", std::nullopt},
      {"target without its customer number",
       R"j({"statements":[{"sql":"SELECT 1"}],"target":{"host":"h","port":5432,"database":"d","username":"u"}})j",
       std::nullopt},
      {"target port past 16 bits",
       R"j({"statements":[{"sql":"SELECT 1"}],"target":{"host":"h","port":70000,"database":"d","username":"u","kundennummer":"k"}})j",
       std::nullopt},
      {"change without count", R"j({"statements":[{"sql":"SELECT 1"}],"changes":[{"class":"c","kind":"k"}]})j",
       std::nullopt},
      {"null changes", R"j({"statements":[{"sql":"SELECT 1"}],"changes":null})j", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto proposal = parse_write_proposal(c.content);
    EXPECT_EQ(proposal.has_value(), c.expected.has_value()) << c.name;
    // Both optionals need a value before they are dereferenced; if just one has it, the check
    // above has already reported the case by name.
    if (proposal && c.expected) {
      EXPECT_EQ(*proposal, *c.expected) << c.name;
    }
  }
}

// Compares text, not parsed values, so the order of the keys and the explicit empty "changes" list
// are part of what is checked.
TEST(WriteProposal, IsWrittenWithItsSixKeys) {
  EXPECT_EQ(
      to_json_text(report_proposal().to_json()),
      R"j({"statements":[{"sql":"INSERT INTO terminart (name) VALUES ($1)","params":["Kontrolle"]}],)j"
      R"j("created":1,"skipped":2,"errors":["row 3: no colour"],)j"
      R"j("target":{"host":"db.example","port":5432,"database":"praxis","username":"vireon","kundennummer":"K-17"},)j"
      R"j("changes":[]})j");
  // With nothing but a change set, the zero counts, the empty lists and the null target must still
  // be written out.
  const WriteProposal bare{{}, 0, 0, {}, std::nullopt, {PlannedChange{"Formular", "neu", 2}}};
  EXPECT_EQ(to_json_text(bare.to_json()), R"j({"statements":[],"created":0,"skipped":0,"errors":[],"target":null,)j"
                                          R"j("changes":[{"class":"Formular","kind":"neu","count":2}]})j");
}

// Names must match in full: the refused list holds an accepted name with "_x" added, the planning
// sibling of the forms import, and the empty string.
TEST(WriteProposal, OnlyThePracticeDatabasesWriteOperationsOpenAnApproval) {
  for (const char* name : {"vireon_import_terminarten", "vireon_import_ressourcen", "vireon_import_todo_links",
                           "vireon_import_todovorlagen", "vireon_invalidate_cache", "vireon_forms_import"}) {
    EXPECT_TRUE(is_practice_write_operation(name)) << name;
    EXPECT_EQ(write_proposal_of(name, envelope(kReport)), report_proposal()) << name;
  }
  // A result of another operation that happens to look like a proposal is just a result.
  for (const char* name : {"vireon_query", "knowledge_search", "local_action_propose", "file_action_list",
                           "vireon_forms_plan", "vireon_import_terminarten_x", ""}) {
    EXPECT_FALSE(is_practice_write_operation(name)) << name;
    // The content is the same as in the loop above, where it parses, so nullopt here can only come
    // from the name.
    EXPECT_EQ(write_proposal_of(name, envelope(kReport)), std::nullopt) << name;
  }
}

} // namespace
} // namespace corvella::engine
