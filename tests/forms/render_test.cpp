/*
 * Checks how a form becomes a block of change entries: which entries appear, in what order, with
 * which idents and properties, and which forms are refused. New objects receive negative idents
 * counting down from -1 in order of creation, and an object is inserted before later entries refer
 * to it. Many tests address entries by position, so a change to the number or order of entries
 * shifts their indexes. The expected counts add up the same parts: the form's insert, the entries
 * of each page, any rings, the upload template and the form's final update.
 */
#include "vireon_change/render.hpp"

#include <gtest/gtest.h>

namespace vireon::change {
namespace {

// The actor's three strings are copied into each entry as userKuerzel, clientId and time. kNow is
// separate and shows up in the expected block only as the background image's datum.
const Actor kActor{"ABC", "client-7", "2026-12-17 10:15:00 +0100"};
constexpr std::int64_t kNow = 1765962900000;

// Leaving out format gives a field without a prefill, which differs from passing a blank one.
SpecField field(std::string name, std::int64_t modus, double x, double y, double w, double h,
                std::optional<std::string> format = std::nullopt) {
  return SpecField{std::move(name), modus, x, y, w, h, std::move(format)};
}

// One page, the title page, with two fields: the shape of the documented 14-entry example.
Spec two_field_form() {
  Spec spec;
  spec.kuerzel = "ANAM1";
  spec.title = "Anamnese Bogen";
  spec.title_page = 1;
  SpecPage page;
  page.page_number = 1;
  page.background_image = "JVBERi0xLjQK";
  // The spaces are deliberate: the block carries this name as Name_des_Patienten. Measures are
  // written as decimals, so 20 becomes 20.0, while the title element has plain 0.
  page.fields.push_back(field("Name des Patienten", 2, 10.5, 20, 80, 6.25));
  page.fields.push_back(field("Geb Datum", 8, 100, 20, 40, 6, "{{geburtsdatum}}"));
  spec.pages.push_back(page);
  return spec;
}

// Written out by hand from the block rules (key order, escaping, idents, changeIDs), not produced by
// the code under test.
constexpr std::string_view kExpectedBlock =
    R"BLOCK([{"class_":"Formulartyp","changeClass":"Insert","propertiesAsJSON":"{\"ident\":-1,\"visible\":1}","time":"2026-12-17 10:15:00 +0100","changeID":1,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"CustomFormularPage","changeClass":"Insert","propertiesAsJSON":"{\"ident\":-2}","time":"2026-12-17 10:15:00 +0100","changeID":2,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"CustomFormularBGImage","changeClass":"Insert","propertiesAsJSON":"{\"ident\":-3}","time":"2026-12-17 10:15:00 +0100","changeID":3,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"CustomFormularBGImage","changeClass":"Update","ident":-3,"propertiesAsJSON":"{\"datum\":1765962900000,\"ident\":-3,\"image\":\"JVBERi0xLjQK\",\"md5\":\"c55802b74cf3b9d15e5bac5664ad7cdf\"}","time":"2026-12-17 10:15:00 +0100","changeID":4,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"CustomFormularPage","changeClass":"Update","ident":-2,"propertiesAsJSON":"{\"currentImage\":{\"ident\":-3},\"ident\":-2,\"images\":[{\"ident\":-3}],\"page\":1}","time":"2026-12-17 10:15:00 +0100","changeID":5,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"CustomFormularElement","changeClass":"Insert","propertiesAsJSON":"{\"ident\":-4,\"visible\":1}","time":"2026-12-17 10:15:00 +0100","changeID":6,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"CustomFormularElement","changeClass":"Update","ident":-4,"propertiesAsJSON":"{\"feldName\":\"Name_des_Patienten\",\"font\":\"Arial\",\"fontSize\":14,\"height\":6.25,\"ident\":-4,\"listenpos\":1,\"modus\":2,\"showInKarteitext\":1,\"width\":80.0,\"xpos\":10.5,\"ypos\":20.0}","time":"2026-12-17 10:15:00 +0100","changeID":7,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"CustomFormularElement","changeClass":"Insert","propertiesAsJSON":"{\"ident\":-5,\"visible\":1}","time":"2026-12-17 10:15:00 +0100","changeID":8,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"CustomFormularElement","changeClass":"Update","ident":-5,"propertiesAsJSON":"{\"feldName\":\"Geb_Datum\",\"font\":\"Arial\",\"fontSize\":14,\"format\":\"{{geburtsdatum}}\",\"height\":6.0,\"ident\":-5,\"listenpos\":2,\"modus\":8,\"showInKarteitext\":1,\"width\":40.0,\"xpos\":100.0,\"ypos\":20.0}","time":"2026-12-17 10:15:00 +0100","changeID":9,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"CustomFormularElement","changeClass":"Insert","propertiesAsJSON":"{\"ident\":-6,\"visible\":1}","time":"2026-12-17 10:15:00 +0100","changeID":10,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"CustomFormularElement","changeClass":"Update","ident":-6,"propertiesAsJSON":"{\"feldName\":\"Anamnese_Bogen\",\"font\":\"Arial\",\"fontSize\":14,\"height\":0,\"ident\":-6,\"listenpos\":3,\"modus\":1,\"width\":0,\"xpos\":0,\"ypos\":0}","time":"2026-12-17 10:15:00 +0100","changeID":11,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"CustomFormularPage","changeClass":"Update","ident":-2,"propertiesAsJSON":"{\"customFormularElemente\":[{\"ident\":-4},{\"ident\":-5},{\"ident\":-6}],\"ident\":-2}","time":"2026-12-17 10:15:00 +0100","changeID":12,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"EpaUploadVorlage","changeClass":"Insert","propertiesAsJSON":"{\"ident\":-7}","time":"2026-12-17 10:15:00 +0100","changeID":13,"userKuerzel":"ABC","clientId":"client-7"},)BLOCK"
    R"BLOCK({"class_":"Formulartyp","changeClass":"Update","ident":-1,"propertiesAsJSON":"{\"art\":4,\"ausgeblendet\":0,\"customFormular\":1,\"customFormularDefaultTyp\":0,\"customFormularPages\":[{\"ident\":-2}],\"epaUploadVorlage\":{\"ident\":-7},\"font\":\"Courier\",\"fontsize\":18,\"handoffModus\":0,\"hiddenForSelection\":0,\"ident\":-1,\"kategorie\":\"Custom-Formulare\",\"kuerzel\":\"ANAM1\",\"name\":\"Anamnese Bogen\",\"nonPersiting\":0,\"numberOfDirectPages\":1,\"papersize_height\":840,\"papersize_width\":595,\"tooltip\":\"Anamnese Bogen\",\"xibfile\":\"CustomFormular\"}","time":"2026-12-17 10:15:00 +0100","changeID":14,"userKuerzel":"ABC","clientId":"client-7"}])BLOCK";

TEST(RenderForm, OnePageTwoFieldsIsByteIdenticalToTheWrittenOutBlock) {
  auto rendered = render_form(two_field_form(), kActor, kNow);
  ASSERT_TRUE(rendered) << to_text(rendered.error());
  // The 14 entries are 1 insert for the form, 4 for the page and its image, 2 for each of the two
  // fields, 2 for the title element, 1 update listing the page's elements, 1 insert for the upload
  // template and 1 final form update. Idents run -1 form, -2 page, -3 image, -4 and -5 fields, -6
  // title element, -7 template. The comparison covers bytes, so key order and number format count
  // too.
  EXPECT_EQ(block_text(rendered->changes), kExpectedBlock);
  EXPECT_TRUE(rendered->dropped.empty());
}

TEST(RenderForm, SameInputsGiveIdenticalBlocks) {
  auto a = render_form(two_field_form(), kActor, kNow);
  auto b = render_form(two_field_form(), kActor, kNow);
  ASSERT_TRUE(a && b);
  // Equality requires that idents and changeIDs start afresh on each call and that no clock is
  // read; the only times are those passed in.
  EXPECT_EQ(a->changes, b->changes);
}

// Gives the error's text, or "ok" on success, so a form that unexpectedly renders fails the
// comparison with a readable value instead of reading an absent error.
std::string render_error_text(const Spec& spec) {
  auto rendered = render_form(spec, kActor, kNow);
  return rendered ? "ok" : to_text(rendered.error());
}

TEST(RenderForm, ChecksBeforeBuildingInTheirOrder) {
  // Pages must be numbered 1, 2, 3 by position. The third page carries 4, and the error names that
  // found number, not the 3 that was expected.
  Spec pages_1_2_4 = two_field_form();
  for (int n : {2, 4}) {
    SpecPage extra;
    extra.page_number = n;
    extra.background_image = "x";
    pages_1_2_4.pages.push_back(extra);
  }
  EXPECT_EQ(render_error_text(pages_1_2_4), "BadPageNumber(4)");

  Spec pages_0_1 = two_field_form();
  pages_0_1.pages[0].page_number = 0;
  SpecPage second;
  second.page_number = 1;
  second.background_image = "x";
  pages_0_1.pages.push_back(second);
  EXPECT_EQ(render_error_text(pages_0_1), "BadPageNumber(0)");

  // Validation findings come before page numbers, a blank title before both.
  Spec invalid = pages_0_1;
  // The page numbers 0 and 1 inherited from pages_0_1 stay wrong, so this shows that the
  // validation findings win. pages[1] is the page numbered 1, hence "page: 1" in the text.
  invalid.kuerzel = " ";
  invalid.pages[1].background_image = "";
  EXPECT_EQ(render_error_text(invalid), "InvalidSpec([EmptyKuerzel, EmptyBackground { page: 1 }])");
  invalid.title = " \t";
  EXPECT_EQ(render_error_text(invalid), "MissingTitle");
}

TEST(RenderForm, FormWithoutPagesRendersThreeEntries) {
  // With no page to take an ident, the template gets -2 directly after the form's -1. The title
  // page 1 then names no page, which is not an error.
  Spec spec{"K", "T", 1, {}};
  auto rendered = render_form(spec, kActor, kNow);
  ASSERT_TRUE(rendered);
  ASSERT_EQ(rendered->changes.size(), 3u);
  EXPECT_EQ(rendered->changes[1].class_, "EpaUploadVorlage");
  auto last = corvella::parse_json(*rendered->changes[2].propertiesAsJSON);
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["numberOfDirectPages"], 0);
  EXPECT_EQ((*last)["customFormularPages"], corvella::Json::array());
  EXPECT_EQ((*last)["epaUploadVorlage"]["ident"], -2);
}

// The properties are JSON text held inside the entry, so they need a parse of their own. Both
// dereferences are unchecked: use this only on entries that have properties.
corvella::Json props(const Change& c) {
  return *corvella::parse_json(*c.propertiesAsJSON);
}

TEST(RenderForm, PrefillsAreKeptOnlyForTheElementTypesThatTakeThem) {
  Spec spec = two_field_form();
  // Modus 1 keeps its prefill and modus 5 does not. "Zwei" therefore loses "y" and is reported as
  // dropped, whereas the blank prefill of "Drei" vanishes without a report and "Vier" has none to
  // lose.
  spec.pages[0].fields = {field("Eins", 1, 0, 0, 1, 1, "x"), field("Zwei", 5, 0, 0, 1, 1, "y"),
                          field("Drei", 5, 0, 0, 1, 1, "   "), field("Vier", 36, 0, 0, 1, 1)};
  auto rendered = render_form(spec, kActor, kNow);
  ASSERT_TRUE(rendered);
  const auto& c = rendered->changes;
  // Entries 6, 8, 10, 12 (0-based) are the field updates.
  EXPECT_EQ(props(c[6])["format"], "x");
  EXPECT_FALSE(props(c[8]).contains("format"));
  EXPECT_FALSE(props(c[10]).contains("format"));
  EXPECT_FALSE(props(c[12]).contains("format"));
  ASSERT_EQ(rendered->dropped.size(), 1u);
  EXPECT_EQ(rendered->dropped[0], (DroppedPrefill{"Zwei", "y", 5}));
}

TEST(RenderForm, ExclusiveGroupsBecomeRingsAfterAllPages) {
  Spec spec = two_field_form();
  spec.pages[0].fields.push_back(field("Drei", 4, 0, 0, 1, 1));
  // Three members: a->b, b->c, c->a. Index 3 is the title element on the title page; 9 is skipped.
  spec.pages[0].exclusive_groups = {SpecGroup{{0, 1, 2}}, SpecGroup{{2, 3, 9}}, SpecGroup{{1}}};
  auto rendered = render_form(spec, kActor, kNow);
  ASSERT_TRUE(rendered) << to_text(rendered.error());
  const auto& c = rendered->changes;
  // 1 + (4 + 2*3 + 2 + 1) + 3 + 2 + 2 = 21 entries; the rings sit just before the upload template.
  ASSERT_EQ(c.size(), 21u);
  // The form, page and image take -1 to -3, so the three fields start at -4 and the title element
  // follows them.
  const std::int64_t a = -4, b = -5, cc = -6, title = -7;
  // Each pair is the updated element and the one it points to. The second group shrinks to two
  // members, which point at each other, and the group with a single member adds no link, leaving 3
  // + 2 = 5.
  const std::pair<std::int64_t, std::int64_t> links[] = {{a, b}, {b, cc}, {cc, a}, {cc, title}, {title, cc}};
  for (std::size_t i = 0; i < 5; ++i) {
    // The form's insert is entry 0 and the page fills 1 to 13 (4 + 3 * 2 + 2 + 1), so the rings
    // occupy 14 to 18.
    const Change& link = c[14 + i];
    EXPECT_EQ(link.changeClass, "Update");
    EXPECT_EQ(link.ident, links[i].first);
    EXPECT_EQ(props(link)["sameValueElement"]["ident"], links[i].second);
  }
  EXPECT_EQ(c[19].class_, "EpaUploadVorlage");
}

TEST(RenderForm, TitleElementAndElementListsFollowTheTitlePage) {
  Spec spec = two_field_form();
  spec.pages[0].fields.clear();
  SpecPage second;
  second.page_number = 2;
  second.background_image = "bg";
  spec.pages.push_back(second);

  // A title page without fields gets the title element alone, at list position 1; the other page
  // without fields gets no element list.
  auto rendered = render_form(spec, kActor, kNow);
  ASSERT_TRUE(rendered);
  const auto& c = rendered->changes;
  // 1 + 7 + 4 + 2 = 14. The title page has 4 entries of its own, 2 for the title element and 1
  // element list; the second page has just its 4.
  ASSERT_EQ(c.size(), 1u + (4 + 2 + 1) + 4 + 2);
  EXPECT_EQ(props(c[6])["listenpos"], 1);
  EXPECT_EQ(props(c[7])["customFormularElemente"], corvella::Json::parse(R"([{"ident":-4}])"));

  // A title page that names no page: no title element and no error.
  spec.title_page = 7;
  rendered = render_form(spec, kActor, kNow);
  ASSERT_TRUE(rendered);
  // Neither page holds an element now, so both element lists are gone as well: 1 + 4 + 4 + 2 = 11.
  EXPECT_EQ(rendered->changes.size(), 1u + 4 + 4 + 2);
}

TEST(RenderForm, TooManyEntriesAreRefusedByTheBuilder) {
  Spec spec = two_field_form();
  spec.pages[0].fields.clear();
  // 1 + (4 + 2n + 2 + 1) + 2 = 2n + 10 entries: 995 fields give 2000, 996 give 2002.
  for (int i = 0; i < 995; ++i) spec.pages[0].fields.push_back(field("F" + std::to_string(i), 2, 0, 0, 1, 1));
  auto rendered = render_form(spec, kActor, kNow);
  ASSERT_TRUE(rendered);
  // The limit is inclusive: exactly 2000 entries still render.
  EXPECT_EQ(rendered->changes.size(), 2000u);
  spec.pages[0].fields.push_back(field("Last", 2, 0, 0, 1, 1));
  // One more field adds two entries, and the error gives the full count of 2002, not the point at
  // which the limit was passed.
  EXPECT_EQ(render_error_text(spec), "TooManyChanges(2002)");
}

TEST(RenderForm, AHugeBackgroundMakesTheBlockTooLarge) {
  Spec spec = two_field_form();
  // The image alone is as long as the whole block may be, so the JSON around it is certain to
  // exceed the limit.
  spec.pages[0].background_image = std::string(kMaxBlockBytes, 'A');
  auto rendered = render_form(spec, kActor, kNow);
  ASSERT_FALSE(rendered);
  // Asserting the alternative first matters, because std::get throws when the variant holds
  // another error.
  ASSERT_TRUE(std::holds_alternative<render_error::TooLarge>(rendered.error()));
  EXPECT_GT(std::get<render_error::TooLarge>(rendered.error()).bytes, kMaxBlockBytes);
}

} // namespace
} // namespace vireon::change
