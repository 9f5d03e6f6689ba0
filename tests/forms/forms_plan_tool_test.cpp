/*
 * Takes form plans from JSON arguments to the reported result: the text is parsed, read strictly
 * into params and planned for a fixed target and time, then the ok flag, error, row count and
 * event lines are checked. The planning tests share one small form and alter members of its JSON,
 * so a changed result traces back to that edit. Reading and planning fail separately: arguments
 * can read well and still give a refused plan, which reports a full run of events and zero rows.
 */
#include "forms/forms_plan_tool.hpp"

#include <gtest/gtest.h>

namespace corvella::connector::forms {
namespace {

// The planner takes the time as an argument, which keeps runs repeatable; none of the expected
// event lines carries it.
constexpr std::uint64_t kNow = 1765966500123ULL;
const PlanTarget kTarget{"db.praxis", "vireon"};

// The parse result is dereferenced unchecked, so callers must pass well-formed JSON. Texts meant
// to be refused have to be valid JSON of the wrong shape, such as an empty array.
Json arguments(std::string_view text) {
  return *parse_json(text);
}

// One page, the title page, with two fields; the second carries a prefill.
constexpr std::string_view kOnePage = R"({
  "plan_id": "plan-1", "kuerzel": "FORMULAR_1", "title": "Einwilligung", "title_page": 1,
  "pages": [{"page_number": 1, "background_image": "JVBERi0xLjQK", "unknown": true,
             "fields": [{"feldname": "Name", "modus": 2, "xpos_mm": 10, "ypos_mm": 20, "width_mm": 30,
                         "height_mm": 5, "extra": 1},
                        ["Datum", 8, 10, 30, 30, 5, "{{heute}}"]]}]
})";

std::vector<std::string> lines_of(const std::string& events) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < events.size()) {
    std::size_t end = events.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "every line ends with a line feed";
    // Without this break an unterminated last line would set at to npos + 1, which wraps to 0, and
    // the loop would start over without end.
    if (end == std::string::npos) break;
    out.push_back(events.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(FormsPlanTool, PlansOnePageWithTwoFieldsAsTwelveRowsAndReportsIt) {
  // The form mixes both accepted notations, one field as an object and one as a positional array,
  // and carries the extra keys "unknown" and "extra", which reading ignores.
  auto params = FormsPlanParams::read(arguments(kOnePage));
  ASSERT_TRUE(params) << params.error().message;
  EXPECT_TRUE(params->pages[0].exclusive_groups.empty());
  const FormsPlanOutput out = plan_form(*params, kTarget, kNow);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.error, std::nullopt);
  // 2 rows for the form, 4 for the page, 2 for each of the two fields, and 2 for the title element
  // and its link: 2 + 4 + 4 + 2 = 12.
  EXPECT_EQ(out.rows, 12u);
  EXPECT_EQ(
      out.events,
      R"({"event":"batch_start","files":1,"mode":"plan_only","plan_id":"plan-1","target":{"database":"vireon","host":"db.praxis","kundennummer":""},"update":false,"v":1})"
      "\n"
      R"({"event":"form_start","file":"FORMULAR_1","i":1,"n":1,"v":1})"
      "\n"
      R"({"command":"{{heute}}","event":"prefill","feldname":"Datum","file":"FORMULAR_1","index":1,"page":1,"v":1})"
      "\n"
      R"({"event":"form_done","fields":2,"file":"FORMULAR_1","i":1,"kept_edited":0,"kommandos":1,"kuerzel":"FORMULAR_1","n":1,"pages":1,"reason":"","status":"planned","title":"Einwilligung","undecided":0,"v":1})"
      "\n"
      R"({"counts":{"planned":1},"event":"batch_done","needs_owner":false,"reload":"not_needed","v":1})"
      "\n");
  // Keys come out in alphabetical order, so the text must open with error and close with ok and
  // rows. A missing error is written as null, not left out.
  const std::string text = to_json_text(out.to_json());
  EXPECT_TRUE(text.starts_with(R"({"error":null,"events":")")) << text;
  EXPECT_TRUE(text.ends_with(R"(","ok":true,"rows":12})")) << text;
}

TEST(FormsPlanTool, ARefusedPlanStillReportsItsPrefillsAndNeedsTheOwner) {
  Json args = arguments(kOnePage);
  // The single page sits at position 0 and should be number 1. Reading accepts the 3 because
  // numbering is checked only when the form is planned.
  args["pages"][0]["page_number"] = 3;
  auto params = FormsPlanParams::read(args);
  ASSERT_TRUE(params) << params.error().message;
  const FormsPlanOutput out = plan_form(*params, kTarget, kNow);
  const std::string reason = "page numbers must run 1..1 with no gaps; position 0 carries page_number 3";
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, reason);
  EXPECT_EQ(out.rows, 0u);
  const auto lines = lines_of(out.events);
  // batch_start, form_start, one prefill, form_done and batch_done: the refusal does not suppress
  // the prefill line.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[2].find(R"("event":"prefill")"), std::string::npos);
  EXPECT_EQ(lines[3],
            R"({"event":"form_done","fields":0,"file":"FORMULAR_1","i":1,"kept_edited":0,"kommandos":0,"kuerzel":"",)"
            R"("n":1,"pages":0,"reason":")" +
                reason + R"(","status":"refused","title":"","undecided":0,"v":1})");
  EXPECT_EQ(lines[4],
            R"({"counts":{"refused":1},"event":"batch_done","needs_owner":true,"reload":"not_needed","v":1})");
  EXPECT_EQ(to_json_text(out.to_json()).substr(0, 9), R"({"error":)");
}

// The plan refuses what the import would refuse as invalid, with the import's text, never "planned".
TEST(FormsPlanTool, AnInvalidFormIsRefusedAsTheImportRefusesIt) {
  // member names the key to overwrite in the first field. The position case keeps the width of 30
  // mm, so 208 + 30 = 238 mm runs past the right edge, though 208 alone would lie on the page.
  const struct {
    const char* what;
    const char* member;
    Json value;
    std::string reason;
  } cases[] = {
      {"unknown modus", "modus", 16, R"(InvalidSpec([UnknownModus { field: "Name", modus: 16 }]))"},
      {"outside the page", "xpos_mm", 208.0, R"(InvalidSpec([OutsidePage { field: "Name", what: "x" }]))"},
  };
  for (const auto& c : cases) {
    Json args = arguments(kOnePage);
    // Only the first field can be changed by key, since the second one is an array.
    args["pages"][0]["fields"][0][c.member] = c.value;
    auto params = FormsPlanParams::read(args);
    ASSERT_TRUE(params) << params.error().message;
    const FormsPlanOutput out = plan_form(*params, kTarget, kNow);
    EXPECT_FALSE(out.ok) << c.what;
    EXPECT_EQ(out.error, c.reason) << c.what;
    EXPECT_EQ(out.rows, 0u) << c.what;
    const auto lines = lines_of(out.events);
    ASSERT_EQ(lines.size(), 5u) << c.what;
    EXPECT_NE(lines[3].find(R"("status":"refused")"), std::string::npos) << c.what;
    EXPECT_NE(lines[4].find(R"("counts":{"refused":1})"), std::string::npos) << c.what;
  }
}

TEST(FormsPlanTool, APlanOfThreePagesCountsOneFormAndWithoutPrefillsHasFourLines) {
  Json args = arguments(kOnePage);
  // Position 6 of the array notation is the prefill. Clearing it here, before the page is copied
  // below, removes the prefill lines of all three pages.
  args["pages"][0]["fields"][1][6] = nullptr;
  args["pages"][0]["exclusive_groups"] = Json::parse("[[0, 1]]");
  for (int n : {2, 3}) {
    // The copy also takes over the exclusive group, so each of the three pages adds a ring of its
    // own to the row count.
    Json page = args["pages"][0];
    page["page_number"] = n;
    // Field names are unique across the form, or the import (and so the plan) refuses it.
    page["fields"][0]["feldname"] = "Name " + std::to_string(n);
    page["fields"][1][0] = "Datum " + std::to_string(n);
    args["pages"].push_back(page);
  }
  auto params = FormsPlanParams::read(args);
  ASSERT_TRUE(params) << params.error().message;
  const FormsPlanOutput out = plan_form(*params, kTarget, kNow);
  ASSERT_TRUE(out.ok) << *out.error;
  const auto lines = lines_of(out.events);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(R"("files":1,)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("i":1,"n":1,)"), std::string::npos);
  // 2 + 3 pages of (4 + 2 * 2) + title element and link + 3 rings of two.
  EXPECT_EQ(out.rows, 2u + 3 * 8 + 2 + 3 * 2);
}

TEST(FormsPlanTool, ArgumentsAreReadStrictly) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string expected;
  };
  // expected is a fragment that must occur in the message. For the range case, 4294967296 is 2^32,
  // one more than an unsigned 32-bit value holds, and only the key's name is looked for.
  const Case cases[] = {
      {"plan_id is required although only echoed", R"({"kuerzel":"K","title":"T","title_page":1,"pages":[]})",
       "missing field `plan_id`"},
      {"title_page out of range", R"({"plan_id":"p","kuerzel":"K","title":"T","title_page":4294967296,"pages":[]})",
       "title_page"},
      {"a field without its height", R"({"plan_id":"p","kuerzel":"K","title":"T","title_page":1,"pages":[
         {"page_number":1,"background_image":"b","fields":[{"feldname":"a","modus":2,"xpos_mm":1,"ypos_mm":1,
          "width_mm":1}]}]})",
       "missing field `height_mm`"},
      {"a negative group member", R"({"plan_id":"p","kuerzel":"K","title":"T","title_page":1,"pages":[
         {"page_number":1,"background_image":"b","fields":[],"exclusive_groups":[[-1]]}]})",
       "exclusive_groups"},
      {"arguments that are no object", R"([])", "expected an object"},
  };
  for (const auto& c : cases) {
    auto read = FormsPlanParams::read(arguments(c.text));
    ASSERT_FALSE(read) << c.name;
    EXPECT_NE(read.error().message.find(c.expected), std::string::npos) << c.name << ": " << read.error().message;
  }
  // The loop accepts any message containing the fragment; this pins the full wording for one case.
  auto missing = FormsPlanParams::read(arguments(cases[0].text));
  EXPECT_EQ(missing.error().message, "missing field `plan_id`");
}

TEST(FormsPlanTool, SpecFromPlanParamsCopiesEveryValue) {
  auto params = FormsPlanParams::read(arguments(kOnePage));
  ASSERT_TRUE(params);
  // The group is set after reading and in descending order, so a conversion that sorted the
  // members would be caught below.
  params->pages[0].exclusive_groups = {{1, 0}};
  const auto spec = spec_from_plan_params(*params);
  EXPECT_EQ(spec.kuerzel, "FORMULAR_1");
  EXPECT_EQ(spec.title, "Einwilligung");
  EXPECT_EQ(spec.title_page, 1);
  ASSERT_EQ(spec.pages.size(), 1u);
  EXPECT_EQ(spec.pages[0].background_image, "JVBERi0xLjQK");
  EXPECT_EQ(spec.pages[0].fields[1], (vireon::change::SpecField{"Datum", 8, 10, 30, 30, 5, std::string("{{heute}}")}));
  EXPECT_EQ(spec.pages[0].exclusive_groups, (std::vector<vireon::change::SpecGroup>{{{1, 0}}}));
}

} // namespace
} // namespace corvella::connector::forms
