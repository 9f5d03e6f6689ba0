/*
 * Checks how a form specification becomes the ordered list of database steps that create it.
 * plan_new_form turns a Spec and a clock value into inserts, junction links and same-value
 * updates, and missing_steps compares such a list with the Spec it should fulfil. Idents are
 * derived from the clock, so the tests fix the time and recompute the expected idents themselves.
 * Most cases start from one small specification and change it. The later tests cover the steps
 * around planning: keeping only approved prefills and validating the form.
 */
#include "vireon_change/forms_plan.hpp"

#include <gtest/gtest.h>

namespace vireon::change {
namespace {

// 2026-12-17 10:15:00.123 UTC.
constexpr std::uint64_t kNow = 1765966500123ULL;
// Milliseconds since the start of the ident clock: 1765966500123 - 1420066800000 = 345899700123.
constexpr std::uint64_t kT = kNow - 1420066800000ULL;

// The time sits above bit 19, the counter starts at bit 1 and the lowest bit is set. Counter 5
// therefore ends in 11, and neighbours are two apart. The shift is done unsigned so that a wrapped
// time stays well defined.
std::int64_t ident_at(std::uint64_t t, std::uint64_t c) {
  return static_cast<std::int64_t>((t << 19) | (c << 1) | 1);
}

SpecField field(std::string name, std::optional<std::string> format = std::nullopt, std::int64_t modus = 2) {
  return SpecField{std::move(name), modus, 10, 20, 30, 5, std::move(format)};
}

// The blanks around the Kürzel are deliberate: a later test checks that they reach the row. The
// second field carries the only prefill.
Spec one_page_two_fields() {
  Spec spec;
  spec.kuerzel = " FORMULAR_1 ";
  spec.title = "Einwilligung";
  spec.title_page = 1;
  spec.pages.push_back(SpecPage{1, "JVBERi0xLjQK", {field("Name"), field("Datum", "{{heute}}", 8)}, {}});
  return spec;
}

// std::get throws if the step is not an insert, so a wrong order in the plan fails the test here.
std::int64_t ident_of(const PlannedOp& op) {
  return std::get<op::Insert>(op).ident;
}

TEST(PlanNewForm, OnePageTwoFieldsGivesTwelveRowsInOrder) {
  auto plan = plan_new_form(one_page_two_fields(), kNow);
  ASSERT_TRUE(plan) << plan.error().message;
  // Two rows for the form, four for the page with its image and links, and two each for the title
  // and the two fields: 2 + 4 + 2 * 3 = 12. Asserted, because the lines below index up to 11.
  ASSERT_EQ(plan->size(), 12u);
  const auto& p = *plan;

  // Idents are handed out in planning order: odd, two apart, from the current millisecond.
  const std::int64_t epa = ident_at(kT, 0), form = ident_at(kT, 1), image = ident_at(kT, 2), page = ident_at(kT, 3),
                     title = ident_at(kT, 4), name = ident_at(kT, 5), datum = ident_at(kT, 6);
  EXPECT_EQ(p[0], PlannedOp(op::Insert{FormTable::EpaUploadVorlage, epa, {}}));
  EXPECT_EQ(std::get<op::Insert>(p[1]).table, FormTable::Formulartyp);
  EXPECT_EQ(ident_of(p[1]) - ident_of(p[0]), 2);
  // The md5 belongs to the background in one_page_two_fields, so the two must be changed together.
  EXPECT_EQ(p[2], PlannedOp(op::Insert{FormTable::CustomformularBgImage,
                                       image,
                                       {{"image", Col{std::in_place_index<4>, "JVBERi0xLjQK"}},
                                        {"md5", Col{std::in_place_index<4>, "c55802b74cf3b9d15e5bac5664ad7cdf"}}}}));
  // The page names its current image directly and is linked to the same image by the next step, so
  // both must carry the same ident.
  EXPECT_EQ(p[3], PlannedOp(op::Insert{FormTable::CustomformularPage,
                                       page,
                                       {{"page", Col{std::in_place_index<1>, 1}},
                                        {"visibilityoptions", Col{std::in_place_index<1>, 0}},
                                        {"currentimage_ident", Col{std::in_place_index<0>, image}}}}));
  EXPECT_EQ(p[4], PlannedOp(op::Link{FormTable::CustomformularPageImages, {page, image}}));
  EXPECT_EQ(p[5], PlannedOp(op::Link{FormTable::FormulartypCustomformularPages, {form, page}}));
  EXPECT_EQ(ident_of(p[6]), title);
  EXPECT_EQ(p[7], PlannedOp(op::Link{FormTable::CustomformularPageCustomformularElemente, {page, title}}));
  EXPECT_EQ(ident_of(p[8]), name);
  EXPECT_EQ(p[9], PlannedOp(op::Link{FormTable::CustomformularPageCustomformularElemente, {page, name}}));
  EXPECT_EQ(ident_of(p[10]), datum);
  EXPECT_EQ(p[11], PlannedOp(op::Link{FormTable::CustomformularPageCustomformularElemente, {page, datum}}));
  EXPECT_TRUE(missing_steps(one_page_two_fields(), p).empty());
}

// Lists each column as name and kind, where the kind is the index in Col: 1 for a 32-bit integer,
// 2 for a double, 3 for a boolean and 4 for text. This pins names, order and types in one string.
std::string column_names(const op::Insert& insert) {
  std::string out;
  for (const auto& [name, col] : insert.cols) out += name + ":" + std::to_string(col.index()) + " ";
  return out;
}

TEST(PlanNewForm, ColumnsOfFormTitleAndFieldRows) {
  auto plan = plan_new_form(one_page_two_fields(), kNow);
  ASSERT_TRUE(plan);
  const auto& form = std::get<op::Insert>((*plan)[1]);
  EXPECT_EQ(column_names(form),
            "kuerzel:4 name:4 tooltip:4 kategorie:4 customformular:3 art:1 xibfile:4 font:4 fontsize:2 "
            "papersize_width:2 papersize_height:2 numberofdirectpages:1 visible:3 inkarteitoolbar:3 "
            "intageslistetoolbar:3 ignoreonios:3 ausgeblendet:3 nonpersiting:3 hiddenforselection:3 handoffmodus:1 "
            "customformulardefaulttyp:1 openingmode:1 listenposition:1 ");
  // The Kürzel is written with its blanks.
  EXPECT_EQ(std::get<std::string>(form.cols[0].second), " FORMULAR_1 ");
  // Columns are read by position here and below, so a change in column order also needs new
  // indexes. Position 10 is papersize_height.
  EXPECT_EQ(std::get<double>(form.cols[10].second), 840.0);

  // The title row has showinkarteitext after listenpos, while field rows have it after fontsize;
  // the two orders are not interchangeable.
  const auto& title = std::get<op::Insert>((*plan)[6]);
  EXPECT_EQ(column_names(title),
            "font:4 fontsize:1 noprefillatcopyfromvorlage:3 ismandatory:3 visible:3 feldname:4 modus:1 listenpos:1 "
            "showinkarteitext:1 xpos:2 ypos:2 width:2 height:2 ");
  const auto& name = std::get<op::Insert>((*plan)[8]);
  EXPECT_EQ(column_names(name),
            "font:4 fontsize:1 showinkarteitext:1 noprefillatcopyfromvorlage:3 ismandatory:3 visible:3 feldname:4 "
            "modus:1 listenpos:1 xpos:2 ypos:2 width:2 height:2 ");
  // Fields count from 2 on the title page; a prefill adds the format column.
  EXPECT_EQ(std::get<std::int32_t>(name.cols[8].second), 2);
  // The format column comes last, so the positions of the other columns stay the same with or
  // without a prefill.
  const auto& datum = std::get<op::Insert>((*plan)[10]);
  EXPECT_EQ(datum.cols.back(), (Column{"format", Col{std::in_place_index<4>, "{{heute}}"}}));
  EXPECT_EQ(std::get<std::int32_t>(datum.cols[8].second), 3);
}

TEST(PlanNewForm, IdentsRollOverToTheNextMillisecondAfter512Rows) {
  Spec spec = one_page_two_fields();
  // Only inserts take idents: 2 + 1 + 1 + 1 + 600 = 605 of them.
  spec.pages[0].fields.clear();
  // With 600 fields the inserts exceed the 512 counter values that one millisecond offers.
  for (int i = 0; i < 600; ++i) spec.pages[0].fields.push_back(field("F" + std::to_string(i)));
  auto plan = plan_new_form(spec, kNow);
  ASSERT_TRUE(plan);
  std::vector<std::int64_t> idents;
  for (const auto& op : *plan) {
    if (auto* insert = std::get_if<op::Insert>(&op)) idents.push_back(insert->ident);
  }
  // Guards the access to index 512 below.
  ASSERT_GT(idents.size(), 513u);
  EXPECT_EQ(idents[511], ident_at(kT, 511));
  // After counter 511 the time moves on by one and the counter restarts at 0, so idents keep
  // rising without a gap in their order.
  EXPECT_EQ(idents[512], ident_at(kT + 1, 0));
  EXPECT_GT(idents[512], idents[511]);
  for (std::int64_t ident : idents) {
    EXPECT_EQ(ident & 1, 1);
    // The largest counter, 511, shifted by one is 1022 and fills bits 1 to 9, so it never reaches
    // this range.
    EXPECT_EQ(ident & (0x1ff << 10), 0); // bits 10 to 18 are always clear
  }
}

TEST(PlanNewForm, GroupsBecomeSameValueRingsAfterAllPages) {
  Spec spec = one_page_two_fields();
  spec.pages[0].fields.push_back(field("Drei"));
  // Group members are field indexes counted from 0, and their order sets the order of the ring.
  // The second group has one member and adds no step to the plan.
  spec.pages[0].exclusive_groups = {SpecGroup{{2, 0, 1}}, SpecGroup{{1}}};
  spec.pages.push_back(SpecPage{2, "bg", {field("X")}, {}});
  auto plan = plan_new_form(spec, kNow);
  ASSERT_TRUE(plan);
  const auto& p = *plan;
  // Two form rows, page 1 with four rows and three fields of two, page 2 with four rows and one
  // field of two, two rows for the title and three ring steps: 23 in all.
  ASSERT_EQ(p.size(), 2u + (4 + 6) + (4 + 2) + 2 + 3);
  // The title on page 1 took counter 4, so the fields start at 5.
  const std::int64_t f0 = ident_at(kT, 5), f1 = ident_at(kT, 6), f2 = ident_at(kT, 7);
  // The group 2, 0, 1 closes as f2 to f0, f0 to f1 and f1 back to f2. The rings come after page 2,
  // when the rows of all fields exist.
  EXPECT_EQ(p[p.size() - 3], PlannedOp(op::SameValue{f2, f0}));
  EXPECT_EQ(p[p.size() - 2], PlannedOp(op::SameValue{f0, f1}));
  EXPECT_EQ(p[p.size() - 1], PlannedOp(op::SameValue{f1, f2}));
  EXPECT_TRUE(missing_steps(spec, p).empty());

  // A plan that lacks the rings and the element links misses exactly those steps.
  std::vector<PlannedOp> partial;
  for (const auto& op : p) {
    if (std::holds_alternative<op::SameValue>(op)) continue;
    if (auto* link = std::get_if<op::Link>(&op);
        link && link->table == FormTable::CustomformularPageCustomformularElemente)
      continue;
    partial.push_back(op);
  }
  // The element rows themselves are still in the partial plan, so their table is not reported,
  // only the links to them.
  EXPECT_EQ(to_text(missing_steps(spec, partial)), "[Table(CustomformularPageCustomformularElemente), SameValueLinks]");
  // An empty plan lists every step this form needs, with the tables first and the rings at the
  // end.
  EXPECT_EQ(to_text(missing_steps(spec, {})),
            "[Table(EpaUploadVorlage), Table(Formulartyp), Table(CustomformularPage), Table(CustomformularBgImage), "
            "Table(CustomformularElement), Table(FormulartypCustomformularPages), Table(CustomformularPageImages), "
            "Table(CustomformularPageCustomformularElemente), SameValueLinks]");
}

TEST(PlanNewForm, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, because none of the lambdas captures anything.
    void (*change)(Spec&);
    const char* refusal;
  };
  const Case cases[] = {
      {"no pages", [](Spec& s) { s.pages.clear(); }, "a form with no pages would write a header with nothing under it"},
      {"blank Kürzel", [](Spec& s) { s.kuerzel = " \t"; }, "a form must be named"},
      {"blank title", [](Spec& s) { s.title = "\u3000"; },
       "a form must have a title; it is written as its own element"},
      {"pages 1, 3",
       [](Spec& s) {
         s.pages.push_back(SpecPage{3, "bg", {}, {}});
       },
       "page numbers must run 1..2 with no gaps; position 1 carries page_number 3"},
      {"blank background", [](Spec& s) { s.pages[0].background_image = "  "; },
       "page 1: the background image is empty; a page with no background would write a form whose md5 can never "
       "match the PDF"},
      {"group index past the fields, even a group of one",
       [](Spec& s) {
         // Brings the page to four fields, so index 4 is the first one past the end. A group of
         // one writes no ring but its index is still checked.
         s.pages[0].fields.push_back(field("c"));
         s.pages[0].fields.push_back(field("d"));
         s.pages[0].exclusive_groups = {SpecGroup{{4}}};
       },
       "page 1: exclusive group names field 4 but the page has 4 field(s)"},
      {"title page not a page",
       [](Spec& s) {
         s.pages.push_back(SpecPage{2, "bg", {}, {}});
         s.title_page = 5;
       },
       "title_page 5 is not one of this form's pages (1..2)"},
  };
  for (const auto& c : cases) {
    Spec spec = one_page_two_fields();
    c.change(spec);
    auto plan = plan_new_form(spec, kNow);
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().message, c.refusal) << c.name;
  }
}

TEST(PlanNewForm, ModusIsWrittenAsItsLow32Bits) {
  Spec spec = one_page_two_fields();
  // Adds 2^32 to modus 2; the low 32 bits are still 2, so the plan is made and the row gets 2
  // without a refusal.
  spec.pages[0].fields[0].modus = 2 + (std::int64_t{1} << 32);
  auto plan = plan_new_form(spec, kNow);
  ASSERT_TRUE(plan);
  EXPECT_EQ(std::get<std::int32_t>(std::get<op::Insert>((*plan)[8]).cols[7].second), 2);
}

TEST(PlanNewForm, ClockBeforeTheIdentEpochWraps) {
  auto plan = plan_new_form(one_page_two_fields(), 0);
  ASSERT_TRUE(plan);
  // The unsigned subtraction wraps round to 2^64 - 1420066800000. The planner must accept such a
  // clock and arrive at the same ident bits.
  const std::uint64_t t = 0 - 1420066800000ULL;
  EXPECT_EQ(ident_of((*plan)[0]), ident_at(t, 0));
}

TEST(RingLinks, EachPointsAtTheNext) {
  EXPECT_EQ(ring_links({1, 2, 3}), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {2, 3}, {3, 1}}));
  // A single ident points at itself here, though the plan writes no ring for a group of one, so
  // the caller has to leave such groups out.
  EXPECT_EQ(ring_links({7}), (std::vector<std::pair<std::int64_t, std::int64_t>>{{7, 7}}));
  EXPECT_TRUE(ring_links({}).empty());
}

// Declared only in this test, so approvals_for has to be a template that takes any answer type
// with a kuerzel and approved_prefills, whose entries have page, index and command.
struct Approved {
  std::int32_t page;
  std::uint64_t index;
  std::string command;
};
struct Answer {
  std::string kuerzel;
  std::vector<Approved> approved_prefills;
};

TEST(Approvals, CollectedByKuerzelKeyAndComparedByText) {
  const std::vector<Answer> answers = {
      {" ÄRZTE ", {{1, 1, "{{heute}}"}}},
      {"andere", {{1, 0, "x"}}},
      {"ärzte", {{2, 0, "y"}}},
  };
  // The key is lower-cased beyond ASCII and trimmed, including the no-break space at the end.
  EXPECT_EQ(kuerzel_key(" ÄRZTE\u00a0"), "ärzte");
  auto approvals = approvals_for(answers, "ärzte");
  // The first and third answers share a key, so their approvals are joined in list order, and the
  // one for "andere" is left out.
  EXPECT_EQ(approvals, (std::vector<ApprovedPrefill>{{1, 1, "{{heute}}"}, {2, 0, "y"}}));

  Spec spec = one_page_two_fields();
  spec.pages[0].fields[0].format = "kein";
  // The unapproved "kein" is removed and counted, "{{heute}}" stays, and the approval for page 2
  // has no effect because the form has no such page.
  EXPECT_EQ(apply_prefill_approvals(spec, approvals), 1u);
  EXPECT_EQ(spec.pages[0].fields[0].format, std::nullopt);
  EXPECT_EQ(spec.pages[0].fields[1].format, "{{heute}}");

  // One character off: removed and counted. No approvals: every prefill goes.
  Spec stale = one_page_two_fields();
  EXPECT_EQ(apply_prefill_approvals(stale, {{1, 1, "{{heute }}"}}), 1u);
  EXPECT_EQ(stale.pages[0].fields[1].format, std::nullopt);
  Spec none = one_page_two_fields();
  EXPECT_EQ(apply_prefill_approvals(none, {}), 1u);
  Spec no_pages;
  EXPECT_EQ(apply_prefill_approvals(no_pages, {}), 0u);
}

TEST(ValidateForm, APlannedFormRunsTheChangeBlockChecks) {
  Spec spec = one_page_two_fields();
  // Modus 2 and 8 and distinct names pass, so the two edits below are the sole cause of the
  // findings.
  EXPECT_TRUE(validate(spec));
  spec.pages[0].fields[1].feldname = "Name";
  spec.pages[0].fields[0].modus = 16;
  auto r = validate(spec);
  ASSERT_FALSE(r);
  // Both findings are returned together instead of stopping at the first. The unknown modus comes
  // before the duplicate name, although the name was changed first.
  EXPECT_EQ(to_text(r.error()), R"([UnknownModus { field: "Name", modus: 16 }, DuplicateFeldname { field: "Name" }])");
}

} // namespace
} // namespace vireon::change
