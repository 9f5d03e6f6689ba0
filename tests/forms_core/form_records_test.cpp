// The form records and the person's answers read from parsed JSON values: object and positional forms,
// defaults of the members that may be missing, and the serde-worded faults.

#include <functional>

#include <gtest/gtest.h>

#include "vireon_change/decision.hpp"
#include "vireon_change/spec.hpp"

namespace vireon::change {
namespace {

using corvella::Json;

// The format is left out because it may be missing. One position is a whole number and the other a
// fraction, so both kinds of JSON number pass through the reader.
Json field_object() {
  return Json{{"feldname", "Name"}, {"modus", 2},     {"xpos_mm", 10},
              {"ypos_mm", 20.5},    {"width_mm", 50}, {"height_mm", 6}};
}

// The smallest complete form with a field in it. Cases change single members of a fresh copy, so a
// fault can be traced to that change.
Json one_page_form() {
  return Json{{"kuerzel", "ANAM"},
              {"title", "Anamnese"},
              {"title_page", 1},
              {"pages", Json::array({Json{{"page_number", 1},
                                          {"background_image", ""},
                                          {"fields", Json::array({field_object()})},
                                          {"exclusive_groups", Json::array()}}})}};
}

TEST(FormRecords, AOnePageFormReadsAsObjectWithOrWithoutFurtherKeys) {
  Json with_plan_id = one_page_form();
  // A key the record does not know is skipped, not refused.
  with_plan_id["plan_id"] = "fp_1";
  for (const Json& value : {one_page_form(), with_plan_id}) {
    auto spec = Spec::read(value);
    ASSERT_TRUE(spec) << spec.error().message;
    EXPECT_EQ(spec->kuerzel, "ANAM");
    ASSERT_EQ(spec->pages.size(), 1u);
    ASSERT_EQ(spec->pages[0].fields.size(), 1u);
    const SpecField& field = spec->pages[0].fields[0];
    EXPECT_EQ(field.format, std::nullopt);
    // The JSON holds the integer 10; it is widened to a floating point value.
    EXPECT_EQ(field.xpos_mm, 10.0);
    EXPECT_EQ(field.ypos_mm, 20.5);
  }
}

TEST(FormRecords, TheFormatOfAField) {
  struct Case {
    const char* name;
    // The outer optional separates a missing key from a key holding null, which a plain Json value
    // could not express.
    std::optional<Json> format; // nullopt: no "format" key
    std::optional<std::string> expected;
  };
  // A missing key and null both read as no format, but an empty text stays a text. The two must
  // remain distinct, as the decision keeps them apart as well.
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"null", Json(nullptr), std::nullopt},
      {"empty text", Json(""), std::string()},
      {"a command", Json("{{heute}}"), std::string("{{heute}}")},
  };
  for (const auto& c : cases) {
    Json value = field_object();
    // The key is added only when the case has one; writing null instead would make the first case
    // the same as the second.
    if (c.format) value["format"] = *c.format;
    auto field = SpecField::read(value);
    ASSERT_TRUE(field) << c.name << ": " << field.error().message;
    EXPECT_EQ(field->format, c.expected) << c.name;
  }
}

// Each case reads one record from a value and either succeeds or fails with exactly this text.
struct ReadCase {
  const char* name;
  // The result carries no record, so readers of different record types fit into one table.
  std::function<corvella::Result<void, corvella::JsonError>()> read;
  std::string fault; // empty: reads
};

// The record type appears only in the body and cannot be deduced, so each case names it, as in
// reading<SpecPage>(...).
template <typename T>
std::function<corvella::Result<void, corvella::JsonError>()> reading(Json value) {
  // The closure owns the value because the read happens later, in the loop, when the argument it
  // was built from is gone.
  return [value = std::move(value)]() -> corvella::Result<void, corvella::JsonError> {
    auto read = T::read(value);
    // Only the fault is passed on; a record that was read is dropped, since these cases ask just
    // whether it reads.
    if (!read) return corvella::fail(read.error());
    return {};
  };
}

// Replaces one member of an otherwise valid field, so the expected fault can come from that member
// alone.
Json field_with(const char* key, Json value) {
  Json field = field_object();
  field[key] = std::move(value);
  return field;
}

// The lists are empty and the image is a text, which leaves the page number as the one thing that
// can fail.
Json page_numbered(Json number) {
  return Json{{"page_number", std::move(number)},
              {"background_image", ""},
              {"fields", Json::array()},
              {"exclusive_groups", Json::array()}};
}

TEST(FormRecords, FaultsAreWordedAsTheParserWordsThem) {
  // Two members are missing, but reading reports a single fault, the one for feldname, which comes
  // earlier in the record.
  Json without_two = field_object();
  without_two.erase("feldname");
  without_two.erase("width_mm");
  // An answer has six members, so this is one too many. A surplus is worded differently from a
  // shortage: "expected fewer elements in array" instead of the struct name with its count.
  Json seven = Json::array({"f.pdf", "new", "K", nullptr, nullptr, Json::array(), 1});
  // Title and pages are both of the wrong type. The expected fault is the one about pages, so it
  // does not follow the record's order, in which the title comes first.
  Json pages_and_title_wrong = one_page_form();
  pages_and_title_wrong["pages"] = Json::object();
  pages_and_title_wrong["title"] = 5;

  // Whole numbers may stand for f64, but 2.0 and 1.0 never stand for an integer. A number of the
  // right kind outside the range is an invalid value, not an invalid type: 4294967296 is 2 to the
  // power of 32, beyond the i32 maximum of 2147483647. In positional forms the length fault names
  // the full count, so a field of 5 elements is told 7 although 6 are enough. Elements are read
  // before the length is judged, so [1] fails on its type.
  const ReadCase cases[] = {
      {"modus as 2.0", reading<SpecField>(field_with("modus", 2.0)),
       "invalid type: floating point `2.0`, expected i64"},
      {"xpos_mm as text", reading<SpecField>(field_with("xpos_mm", "10")), "invalid type: string \"10\", expected f64"},
      {"xpos_mm as integer", reading<SpecField>(field_with("xpos_mm", 10)), ""},
      {"page_number beyond 32 bits", reading<SpecPage>(page_numbered(4294967296)),
       "invalid value: integer `4294967296`, expected i32"},
      {"page_number 1.0", reading<SpecPage>(page_numbered(1.0)), "invalid type: floating point `1.0`, expected i32"},
      {"index -1", reading<ApprovedPrefill>(Json{{"page", 1}, {"index", -1}, {"command", "c"}}),
       "invalid value: integer `-1`, expected u64"},
      {"missing feldname and width_mm names feldname", reading<SpecField>(without_two), "missing field `feldname`"},
      {"a spec as text", reading<Spec>(Json("form")), "invalid type: string \"form\", expected struct Spec"},
      {"a page as null", reading<SpecPage>(Json(nullptr)), "invalid type: null, expected struct SpecPage"},
      {"a field as true", reading<SpecField>(Json(true)), "invalid type: boolean `true`, expected struct SpecField"},
      {"a group as 3", reading<SpecGroup>(Json(3)), "invalid type: integer `3`, expected struct SpecGroup"},
      {"an answer as text", reading<Answer>(Json("a")), "invalid type: string \"a\", expected struct Answer"},
      {"a prefill as 1.5", reading<ApprovedPrefill>(Json(1.5)),
       "invalid type: floating point `1.5`, expected struct ApprovedPrefill"},
      {"pages given as an object", reading<Spec>(pages_and_title_wrong), "invalid type: map, expected a sequence"},
      {"fields null",
       reading<SpecPage>(Json{
           {"page_number", 1}, {"background_image", ""}, {"fields", nullptr}, {"exclusive_groups", Json::array()}}),
       "invalid type: null, expected a sequence"},
      // Positional forms.
      {"a field of 6 elements", reading<SpecField>(Json::array({"a", 2, 1, 2, 3, 4})), ""},
      {"a field of 5 elements", reading<SpecField>(Json::array({"a", 2, 1, 2, 3})),
       "invalid length 5, expected struct SpecField with 7 elements"},
      {"a spec of 3 elements", reading<Spec>(Json::array({"K", "T", 1})),
       "invalid length 3, expected struct Spec with 4 elements"},
      {"a page of 2 elements", reading<SpecPage>(Json::array({1, ""})),
       "invalid length 2, expected struct SpecPage with 4 elements"},
      {"an empty group", reading<SpecGroup>(Json::array()),
       "invalid length 0, expected struct SpecGroup with 1 element"},
      {"a group of 2 elements", reading<SpecGroup>(Json::array({Json::array(), Json::array()})),
       "invalid length 2, expected fewer elements in array"},
      {"an answer of three texts", reading<Answer>(Json::array({"f.pdf", "new", "K"})), ""},
      {"an answer of two texts", reading<Answer>(Json::array({"f.pdf", "new"})),
       "invalid length 2, expected struct Answer with 6 elements"},
      {"an answer of 7 elements", reading<Answer>(seven), "invalid length 7, expected fewer elements in array"},
      {"a prefill of 2 elements", reading<ApprovedPrefill>(Json::array({1, 0})),
       "invalid length 2, expected struct ApprovedPrefill with 3 elements"},
      {"a bad element before the short end", reading<SpecField>(Json::array({1})),
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = c.read();
    // An empty text marks the cases that must read.
    if (c.fault.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().message, c.fault) << c.name;
      // The input is an already parsed value, so there is no place in a text to report.
      EXPECT_EQ(read.error().position, std::nullopt) << c.name;
    }
  }
}

TEST(FormRecords, PositionalRecordsReadAtEveryLevel) {
  // The elements follow the order of the members: Kürzel, title, title page, pages, and within a
  // page its number, image, fields and groups. A group is itself a record of one element, so the
  // list [0, 2] needs one more pair of brackets around it than its content suggests.
  const Json positional = Json::array(
      {"ANAM", "Anamnese", 1,
       Json::array({Json::array(
           {1, "bg", Json::array({Json::array({"a", 2, 1, 2, 3, 4, "x"}), Json::array({"b", 4, 1, 2, 3, 4})}),
            Json::array({Json::array({Json::array({0, 2})})})})})});
  auto spec = Spec::read(positional);
  ASSERT_TRUE(spec) << spec.error().message;
  ASSERT_EQ(spec->pages.size(), 1u);
  EXPECT_EQ(spec->pages[0].fields[0].format, "x");
  // This field has six elements; the absent seventh reads as no format, just like a missing key in
  // the object form.
  EXPECT_EQ(spec->pages[0].fields[1].format, std::nullopt);
  EXPECT_EQ(spec->pages[0].exclusive_groups, (std::vector<SpecGroup>{{{0, 2}}}));
}

TEST(FormRecords, AnswersWithTheirDefaults) {
  auto object = Answer::read(Json{{"file", "f.pdf"}, {"action", "new"}, {"kuerzel", "K"}});
  ASSERT_TRUE(object) << object.error().message;
  // The three members left out become no title, no acknowledged match and an empty list of
  // approvals.
  EXPECT_EQ(*object, (Answer{"f.pdf", "new", "K", std::nullopt, std::nullopt, {}}));
  auto positional = Answer::read(Json::array({"f.pdf", "new", "K"}));
  ASSERT_TRUE(positional);
  // Both spellings must give equal records, so later code need not know which one was sent.
  EXPECT_EQ(*positional, *object);

  // After the Kürzel come title, acknowledged match and approvals. The approval [2, 0, "c"] reads
  // as page 2, index 0 and command "c".
  auto full = Answer::read(Json::array({"f.pdf", "new", "K", "Titel", "OLD", Json::array({Json::array({2, 0, "c"})})}));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->title, "Titel");
  EXPECT_EQ(full->acknowledged_match, "OLD");
  EXPECT_EQ(full->approved_prefills, (std::vector<ApprovedPrefill>{{2, 0, "c"}}));

  struct Case {
    const char* name;
    Json value;
    std::string fault;
  };
  // The approvals may be left out but may not be null, unlike the format of a field. With action
  // and Kürzel both missing, the fault names the action.
  const Case cases[] = {
      {"approved_prefills null",
       Json{{"file", "f"}, {"action", "new"}, {"kuerzel", "K"}, {"approved_prefills", nullptr}},
       "invalid type: null, expected a sequence"},
      {"without action and kuerzel", Json{{"file", "f"}}, "missing field `action`"},
  };
  for (const auto& c : cases) {
    auto read = Answer::read(c.value);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message, c.fault) << c.name;
  }
}

TEST(FormRecords, AListOfAnswers) {
  // An empty list reads without a fault; refusing it for want of an answer is left to the
  // decision.
  auto empty = read_answers(Json::array());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto object = read_answers(Json::object());
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().message, "invalid type: map, expected a sequence");
  auto two = read_answers(Json::array({Json::array({"a.pdf", "new", "A"}), Json::array({"b.pdf", "new", "B"})}));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].file, "b.pdf");
  // A failing element fails the whole list.
  auto one_bad = read_answers(Json::array({Json::array({"a.pdf", "new", "A"}), Json::array({"b.pdf"})}));
  ASSERT_FALSE(one_bad);
  // The message is the element's own and does not say which element failed. The good first answer
  // is not handed back either.
  EXPECT_EQ(one_bad.error().message, "invalid length 1, expected struct Answer with 6 elements");
}

} // namespace
} // namespace vireon::change
