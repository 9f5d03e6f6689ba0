// The form import tool before it touches the database: its argument records, the checks of the
// person's answers, the choice of the deciding answer, and the form it hands to the write.

#include "forms/forms_import_tool.hpp"

#include <gtest/gtest.h>

#include "server/form_tools.hpp"
#include "support/log_capture.hpp"

namespace corvella::connector::forms {
namespace {

namespace change = vireon::change;

// One page, the title page, with two fields; the second carries a prefill.
Json arguments() {
  // Parsed afresh on each call, so a test can edit its copy freely. The first field is an object
  // and the second an array in the order name, modus, x, y, width, height, prefill, so both
  // notations are covered. The approval counts pages from 1 but fields from 0: page 1, index 1 is
  // "Datum".
  return *parse_json(R"({
    "plan_id": "plan-1", "kuerzel": "FORMULAR_1", "title": "Einwilligung", "title_page": 1,
    "pages": [{"page_number": 1, "background_image": "JVBERi0xLjQK",
               "fields": [{"feldname": "Name", "modus": 2, "xpos_mm": 10, "ypos_mm": 20, "width_mm": 30,
                           "height_mm": 5},
                          ["Datum", 8, 10, 30, 30, 5, "{{heute}}"]]}],
    "answers": [{"file": "einwilligung.pdf", "action": "new", "kuerzel": "FORMULAR_1",
                 "approved_prefills": [{"page": 1, "index": 1, "command": "{{heute}}"}]}]
  })");
}

// Leaves the title and the approved prefills at their defaults, since the checks that use this
// helper do not depend on them.
ImportAnswerParam answer(std::string file, std::string action, std::string kuerzel,
                         std::optional<std::string> acknowledged_match = std::nullopt) {
  ImportAnswerParam a;
  a.file = std::move(file);
  a.action = std::move(action);
  a.kuerzel = std::move(kuerzel);
  a.acknowledged_match = std::move(acknowledged_match);
  return a;
}

TEST(FormsImportParams, ReadsObjectsAndArraysWithTheHiddenApprovalMembers) {
  Json args = arguments();
  // An answer as an array has six positions: file, action, Kürzel, title, acknowledged match and
  // approved prefills. The null stands for no acknowledged match, and the prefill array reads as
  // page 2, index 0, command "x".
  args["answers"].push_back(Json::array({"b.pdf", "new", "B", "Titel", nullptr, Json::array({{2, 0, "x"}})}));
  args["commit"] = true;
  args["expect"] = Json::array({"100234", "db", "vireon"});
  // An unknown member must not make the reading fail.
  args["unknown"] = 1;
  auto read = FormsImportParams::read(args);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->plan_id, "plan-1");
  EXPECT_EQ(read->pages[0].fields[1].format, "{{heute}}");
  // Asserted, because the lines below index the second answer.
  ASSERT_EQ(read->answers.size(), 2u);
  EXPECT_EQ(read->answers[0].title, std::nullopt);
  EXPECT_TRUE(read->answers[0].approved_prefills[0].index == 1 && read->answers[0].approved_prefills[0].page == 1);
  EXPECT_EQ(read->answers[1].title, "Titel");
  EXPECT_EQ(read->answers[1].approved_prefills[0].command, "x");
  EXPECT_TRUE(read->commit);
  EXPECT_EQ(read->expect, (WriteExpectation{"100234", "db", "vireon"}));

  // Absent optional members: no answers, no commit, no expectation.
  args = arguments();
  args.erase("answers");
  // Starting again from the baseline also drops the commit and expect set above, so their defaults
  // can be checked.
  read = FormsImportParams::read(args);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->answers.empty());
  EXPECT_FALSE(read->commit);
  EXPECT_EQ(read->expect, std::nullopt);
}

TEST(FormsImportParams, RefusesWithTheReadersTexts) {
  struct Case {
    const char* name;
    // Edits a fresh copy of valid arguments, so each row has a single fault and the message can be
    // tied to it.
    std::function<void(Json&)> change;
    std::string expected;
  };
  // Messages name the offending value and the expected type. The title page 4294967296 is 2^32,
  // too large for a 32-bit integer, and a prefill index of -1 fails because the index is unsigned.
  // Records given as arrays are checked by length, and the length in the message counts optional
  // members as well.
  const Case cases[] = {
      {"plan_id is required", [](Json& a) { a.erase("plan_id"); }, "missing field `plan_id`"},
      {"a text of the wrong type", [](Json& a) { a["kuerzel"] = 5; }, "invalid type: integer `5`, expected a string"},
      {"title_page out of range", [](Json& a) { a["title_page"] = 4294967296LL; },
       "invalid value: integer `4294967296`, expected i32"},
      {"pages not a list", [](Json& a) { a["pages"] = "p"; }, "invalid type: string \"p\", expected a sequence"},
      {"commit not a boolean", [](Json& a) { a["commit"] = "yes"; },
       "invalid type: string \"yes\", expected a boolean"},
      {"expect of the wrong kind", [](Json& a) { a["expect"] = 1; },
       "invalid type: integer `1`, expected struct WriteExpectation"},
      {"an answer without its action", [](Json& a) { a["answers"][0].erase("action"); }, "missing field `action`"},
      {"an answer that is no record", [](Json& a) { a["answers"][0] = "x"; },
       "invalid type: string \"x\", expected struct ImportAnswerParam"},
      {"an answer array of five values",
       [](Json& a) {
         // One short of six: trailing nulls do not stand in for a missing position.
         a["answers"][0] = Json::array({"f", "new", "K", nullptr, nullptr});
       },
       "invalid length 5, expected struct ImportAnswerParam with 6 elements"},
      {"an acknowledged match that is no text", [](Json& a) { a["answers"][0]["acknowledged_match"] = true; },
       "invalid type: boolean `true`, expected a string"},
      {"a negative prefill index", [](Json& a) { a["answers"][0]["approved_prefills"][0]["index"] = -1; },
       "invalid value: integer `-1`, expected usize"},
      {"a prefill array of four values",
       [](Json& a) {
         a["answers"][0]["approved_prefills"][0] = Json::array({1, 0, "x", "y"});
       },
       "invalid length 4, expected struct ApprovedPrefillParam with 3 elements"},
      {"the arguments as a short array",
       [](Json& a) {
         // The eight elements include commit and expect, although the schema does not show these
         // two.
         a = Json::array({"p", "K"});
       },
       "invalid length 2, expected struct FormsImportParams with 8 elements"},
  };
  for (const auto& c : cases) {
    Json args = arguments();
    c.change(args);
    auto read = FormsImportParams::read(args);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message, c.expected) << c.name;
  }
}

TEST(FormsImportParams, TheSchemaShowsTheAnswersButNeverTheApprovalMembers) {
  const Json schema = make_forms_import_tool().input_schema;
  std::vector<std::string> properties;
  // The iteration runs in key order, so the expected list is alphabetical, whereas "required"
  // below keeps its own order.
  for (const auto& [key, value] : schema["properties"].items()) properties.push_back(key);
  // commit and expect are absent here but are still read from the arguments, so the reader and the
  // schema differ on purpose. A new member of that kind has to be kept out of the schema as well.
  EXPECT_EQ(properties, (std::vector<std::string>{"answers", "kuerzel", "pages", "plan_id", "title", "title_page"}));
  EXPECT_EQ(schema["required"], Json::array({"plan_id", "kuerzel", "title", "title_page", "pages"}));
  EXPECT_EQ(schema["properties"]["answers"]["items"], Json({{"$ref", "#/$defs/ImportAnswerParam"}}));
  EXPECT_EQ(schema["$defs"]["ImportAnswerParam"]["required"], Json::array({"file", "action", "kuerzel"}));
  // Approved prefills do show up in the answer's definition; what the schema leaves out are the
  // two members at the top level.
  EXPECT_EQ(schema["$defs"]["ImportAnswerParam"]["properties"]["approved_prefills"]["items"],
            Json({{"$ref", "#/$defs/ApprovedPrefillParam"}}));
  EXPECT_EQ(schema["$defs"]["ApprovedPrefillParam"]["required"], Json::array({"page", "index", "command"}));
  EXPECT_TRUE(schema["$defs"].contains("FormPageParam") && schema["$defs"].contains("FormFieldParam"));
}

TEST(FormsImportAnswers, AreCheckedOneByOneInListOrder) {
  struct Case {
    const char* name;
    std::vector<ImportAnswerParam> answers;
    std::string expected; // empty: the answers pass
  };
  // Each answer is checked for its file, then its action, then its Kürzel, and the first fault
  // ends the checks. Two comparisons differ: an acknowledged match equals the Kürzel when only
  // outer blanks differ, so "AB" and "ab" pass, while two answers clash regardless of letter case,
  // so "ab" and " AB " are the same form.
  const Case cases[] = {
      {"no answers", {}, "no answers were supplied, so there is nothing to import"},
      {"a blank file", {answer("  ", "new", "K")}, "an answer names no file"},
      {"action New with a capital N",
       {answer("a.pdf", "New", "K")},
       "answer for 'a.pdf' has action 'New'; only 'new' or 'update' can be written"},
      {"a blank Kürzel", {answer("a.pdf", "new", " \t")}, "answer for 'a.pdf' names no Kürzel"},
      {"an acknowledged match equal to the Kürzel up to blanks",
       {answer("a.pdf", "new", " AB", "AB ")},
       "answer for 'a.pdf' sets kuerzel and acknowledged_match to the same value (' AB'), which names no new form"},
      {"an acknowledged match in another letter case", {answer("a.pdf", "new", "AB", "ab")}, ""},
      {"an acknowledged match on an update",
       {answer("a.pdf", "update", "AB", "CD")},
       "answer for 'a.pdf' is an 'update' but carries acknowledged_match, which only applies when creating a new "
       "form despite a match"},
      {"the first failing answer ends the checks",
       {answer("a.pdf", "new", "A"), answer("", "x", "")},
       "an answer names no file"},
      {"the same Kürzel twice",
       {answer("a.pdf", "new", "ab"), answer("b.pdf", "new", " AB ")},
       "two answers name the same Kürzel; each form needs its own"},
  };
  for (const auto& c : cases) {
    auto checked = validate_answers(c.answers);
    if (c.expected.empty()) {
      // An empty expected text marks the one row that passes.
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message, c.expected) << c.name;
    }
  }
}

TEST(FormsImportAnswers, TheDecidingAnswerNamesThePlannedFormOrIsTheOnlyOne) {
  // The planned name is "Form_1". The first answer names something else, the second matches
  // through its acknowledged match once blanks and case are ignored, and the third matches by its
  // Kürzel. List order decides, so the second wins over the third.
  const std::vector<ImportAnswerParam> several{
      answer("a.pdf", "new", "OTHER"), answer("b.pdf", "new", "NEU", " form_1 "), answer("c.pdf", "new", "FORM_1")};
  auto decides = deciding_answer(several, "Form_1");
  ASSERT_TRUE(decides);
  EXPECT_EQ((*decides)->file, "b.pdf") << "the first answer that names it, by its acknowledged match";

  // A sole answer decides even when it names another Kürzel, which lets a person rename the
  // planned form.
  const std::vector<ImportAnswerParam> one{answer("a.pdf", "new", "ELSE")};
  decides = deciding_answer(one, "FORM_1");
  ASSERT_TRUE(decides);
  EXPECT_EQ((*decides)->file, "a.pdf");

  const std::vector<ImportAnswerParam> neither{answer("a.pdf", "new", "X"), answer("b.pdf", "new", "Y")};
  // The message quotes the planned name as given, with its leading blank.
  EXPECT_EQ(deciding_answer(neither, " FORM_1").error().message, "no answer decides the form planned as ' FORM_1'");

  // This answer passes validate_answers, which allows "update", and is refused only when it is
  // chosen to decide an import.
  const std::vector<ImportAnswerParam> update{answer("a.pdf", "update", "FORM_1")};
  EXPECT_EQ(deciding_answer(update, "FORM_1").error().message,
            "an import creates forms; updating an existing form is a separate request");
}

TEST(FormsImportAnswers, TheDecidingAnswerGivesTheFormItsKuerzelTitleAndApprovedPrefills) {
  Json args = arguments();
  // The new Kürzel no longer matches the planned one, but this is the only answer, so it still
  // decides. Kürzel and title are both trimmed before they go into the form.
  args["answers"][0]["kuerzel"] = "  NEU_1 ";
  args["answers"][0]["title"] = "  Neuer Titel ";
  auto params = FormsImportParams::read(args);
  ASSERT_TRUE(params) << params.error().message;
  auto form = form_to_write(*params);
  ASSERT_TRUE(form) << form.error().message;
  EXPECT_EQ(form->kuerzel, "NEU_1");
  EXPECT_EQ(form->title, "Neuer Titel");
  EXPECT_EQ(form->pages[0].fields[1].format, "{{heute}}");

  // A blank title keeps the planned one; a command that differs from the approved one is removed.
  args["answers"][0]["title"] = "   ";
  // Position 6 of the array notation is the prefill. The added blank is the whole difference from
  // the approved command, so approval compares the exact text.
  args["pages"][0]["fields"][1][6] = "{{heute}} ";
  params = FormsImportParams::read(args);
  test::LogCapture log;
  form = form_to_write(*params);
  ASSERT_TRUE(form) << form.error().message;
  EXPECT_EQ(form->title, "Einwilligung");
  EXPECT_EQ(form->pages[0].fields[1].format, std::nullopt);
  // The two counts are independent: one prefill was removed, and one approval exists although it
  // matched nothing.
  EXPECT_NE(log.text().find("[FORMS] 1 Vorbefüllung(en) not approved in the card — not written (1 approved)"),
            std::string::npos)
      << log.text();
}

TEST(FormsImportAnswers, PrefillsApprovedOnlyOnAnotherAnswerOrNotAtAllAreStripped) {
  // Both rounds must end alike: an approval that stands on the wrong answer is worth no more than
  // a missing one.
  for (const bool with_other_answer : {false, true}) {
    Json args = arguments();
    if (with_other_answer) {
      // The approval stands on an answer for another Kürzel.
      args["answers"][0]["approved_prefills"] = Json::array();
      // Page, index and command all fit the planned field; only the Kürzel differs. The first
      // answer still decides, because it names FORMULAR_1.
      args["answers"].push_back(Json{{"file", "b.pdf"},
                                     {"action", "new"},
                                     {"kuerzel", "OTHER"},
                                     {"approved_prefills", Json::array({{1, 1, "{{heute}}"}})}});
    } else {
      args["answers"][0].erase("approved_prefills");
    }
    auto params = FormsImportParams::read(args);
    ASSERT_TRUE(params) << params.error().message;
    test::LogCapture log;
    auto form = form_to_write(*params);
    ASSERT_TRUE(form) << form.error().message;
    EXPECT_EQ(form->pages[0].fields[1].format, std::nullopt);
    // Zero approved shows that the other answer's approval was not even counted.
    EXPECT_NE(log.text().find("1 Vorbefüllung(en) not approved in the card — not written (0 approved)"),
              std::string::npos);
  }
}

TEST(FormsImportAnswers, ARefusalIsLoggedAndNeverReachesTheSession) {
  Json args = arguments();
  // Without the member the answers read as an empty list, so the refusal comes from the answer
  // check and not from the reader.
  args.erase("answers");
  auto params = FormsImportParams::read(args);
  ASSERT_TRUE(params);
  SessionSlot slot; // empty: a refusal must not try to connect
  // Nothing is expected to listen at this address, so an attempt to connect would show up as a
  // different error from the one below.
  VireonConfig unreachable;
  unreachable.host = "127.0.0.1";
  unreachable.port = 1;
  test::LogCapture log;
  const WriteOutput out = import_form(slot, unreachable, *params);
  // A refusal keeps the shape of a normal output: ok is false, the reason is in error, and result
  // is still there as the text "{}".
  EXPECT_EQ(
      out.to_json(),
      Json({{"ok", false}, {"error", "no answers were supplied, so there is nothing to import"}, {"result", "{}"}}));
  EXPECT_FALSE(slot.connection.has_value());
  EXPECT_NE(log.text().find("[FORMS] refused an import: no answers were supplied"), std::string::npos);
}

} // namespace
} // namespace corvella::connector::forms
