/*
 * Checks how form data from the database is read and written as JSON text. pick_form reduces a
 * list of candidates to one summary or a refusal code, while parse_form_geometry reads one form
 * with its elements and form_geometry_to_json writes it out again. Reading and writing are tested
 * against each other, down to the exact bytes, so number formatting and key order count as part of
 * the contract. The last test feeds the reader from render_form, by turning the rendered changes
 * into the JSON a stored form would have.
 */
#include "vireon_change/form_geometry.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace vireon::change {
namespace {

TEST(PickForm, RefusalCodesAndTheOneForm) {
  struct Case {
    const char* text;
    const char* refusal; // nullptr: a form is picked
  };
  // An empty list, a list of two and a malformed text each have their own code. A missing title, a
  // second value after the list, a repeated key and a bare object all count as unreadable. The
  // last row shows that an unknown member and an empty title are accepted.
  const Case cases[] = {
      {"[]", "update_form_not_found"},
      {" [] \n", "update_form_not_found"},
      {R"([{"formulartyp_ident":1,"kuerzel":"A","title":"x"},{"formulartyp_ident":2,"kuerzel":"A","title":"y"}])",
       "update_form_ambiguous"},
      {"not json", "update_form_unreadable"},
      {R"([{"formulartyp_ident":1,"kuerzel":"A"}])", "update_form_unreadable"},
      {R"([{"formulartyp_ident":1,"kuerzel":"A","title":"x"}] [])", "update_form_unreadable"},
      {R"([{"formulartyp_ident":1,"kuerzel":"A","kuerzel":"B","title":"x"}])", "update_form_unreadable"},
      {R"({"formulartyp_ident":1,"kuerzel":"A","title":"x"})", "update_form_unreadable"},
      {R"([{"formulartyp_ident":7,"kuerzel":"A","title":"","extra":[1]}])", nullptr},
  };
  for (const auto& c : cases) {
    auto picked = pick_form(c.text);
    if (c.refusal) {
      ASSERT_FALSE(picked) << c.text;
      EXPECT_EQ(to_text(picked.error()), c.refusal) << c.text;
    } else {
      ASSERT_TRUE(picked) << c.text;
      // The expected summary stands here and not in the table, so another row with a nullptr
      // refusal would have to pick the same form 7.
      EXPECT_EQ(*picked, (FormSummary{7, "A", ""}));
    }
  }
}

// Spelled exactly as the writer spells it: this key order, no blanks, escaped quotes, a plain
// UTF-8 "ö" and a fraction on whole numbers. A change in spacing alone breaks the byte comparison
// below.
constexpr const char* kGeometry =
    R"({"formulartyp_ident":42,"kuerzel":"ANAM1","title":"Anamnese \"neu\"","papersize_width_pt":595.0,)"
    R"("papersize_height_pt":840.0,"elements":[)"
    R"({"ident":101,"modus":1,"page":1,"feldname":"Anamnese","xpos":0.0,"ypos":0.0,"width":0.0,"height":0.0},)"
    R"({"ident":102,"modus":2,"page":1,"feldname":"Größe_cm","xpos":10.5,"ypos":20.25,"width":80.0,"height":6.1},)"
    R"({"ident":103,"modus":4,"page":2,"feldname":"","xpos":0.001,"ypos":297.0,"width":0.1,"height":0.3}]})";

TEST(FormGeometry, ReadBackAndWrittenAgainIsByteIdentical) {
  auto geometry = parse_form_geometry(std::string_view(kGeometry));
  ASSERT_TRUE(geometry) << to_text(geometry.error());
  ASSERT_EQ(geometry->elements.size(), 3u);
  EXPECT_EQ(geometry->elements[1].feldname, "Größe_cm");
  // Exact comparison holds because the text and the literal both convert the decimal 0.001 to the
  // nearest double.
  EXPECT_EQ(geometry->elements[2].xpos, 0.001);

  const std::string written = form_geometry_to_json(*geometry);
  auto reread = parse_form_geometry(std::string_view(written));
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, *geometry);
  // Equal values alone would not show a stable text, so the second writing is compared with the
  // first and then the first with the source.
  EXPECT_EQ(form_geometry_to_json(*reread), written);
  EXPECT_EQ(written, kGeometry);
}

// Whole numbers are valid input for the double members, so 12 comes back as 12.0. The negative
// width -3 passes too: the reader does not check ranges.
TEST(FormGeometry, IntegersReadAsFloatsAndAreWrittenWithAFraction) {
  auto geometry = parse_form_geometry(std::string_view(
      R"({"formulartyp_ident":1,"kuerzel":"K","title":"T","papersize_width_pt":595,"papersize_height_pt":840,)"
      R"("elements":[{"ident":5,"modus":2,"page":1,"feldname":"a","xpos":12,"ypos":0,"width":-3,"height":1}]})"));
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->elements[0].xpos, 12.0);
  EXPECT_EQ(
      form_geometry_to_json(*geometry),
      R"({"formulartyp_ident":1,"kuerzel":"K","title":"T","papersize_width_pt":595.0,"papersize_height_pt":840.0,)"
      R"("elements":[{"ident":5,"modus":2,"page":1,"feldname":"a","xpos":12.0,"ypos":0.0,"width":-3.0,"height":1.0}]})");
}

// JSON has no NaN, so the writer puts null in its place. For an element's xpos, RefusalCodes shows
// that the reader refuses such a null, so the round trip holds for finite values.
TEST(FormGeometry, NoElementsAndNonFiniteValues) {
  FormGeometry g{9, "K", "T", std::nan(""), 840, {}};
  EXPECT_EQ(
      form_geometry_to_json(g),
      R"({"formulartyp_ident":9,"kuerzel":"K","title":"T","papersize_width_pt":null,"papersize_height_pt":840.0,"elements":[]})");
  auto empty = parse_form_geometry(std::string_view(
      R"({"formulartyp_ident":9,"kuerzel":"K","title":"T","papersize_width_pt":1,"papersize_height_pt":2,"elements":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->elements.empty());
}

TEST(FormGeometry, RefusalCodes) {
  // No text at all means that no form was found. An empty string is a text that cannot be read,
  // and gets the other code below.
  EXPECT_EQ(parse_form_geometry(std::nullopt).error(), FormReadRefusal::NotFound);
  EXPECT_EQ(to_text(FormReadRefusal::NotFound), "update_form_not_found");
  // In order: a null coordinate, no elements member, a title given twice, an empty text and a JSON
  // null.
  const char* unreadable[] = {
      R"({"formulartyp_ident":1,"kuerzel":"K","title":"T","papersize_width_pt":1,"papersize_height_pt":2,)"
      R"("elements":[{"ident":5,"modus":2,"page":1,"feldname":"a","xpos":null,"ypos":0,"width":1,"height":1}]})",
      R"({"formulartyp_ident":1,"kuerzel":"K","title":"T","papersize_width_pt":1,"papersize_height_pt":2})",
      R"({"formulartyp_ident":1,"kuerzel":"K","title":"T","papersize_width_pt":1,"papersize_height_pt":2,"elements":[],"title":"U"})",
      "",
      "null",
  };
  for (const char* text : unreadable) {
    auto r = parse_form_geometry(std::string_view(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), FormReadRefusal::Unreadable) << text;
    EXPECT_EQ(to_text(r.error()), "update_form_unreadable");
  }
}

} // namespace
} // namespace vireon::change

#include "vireon_change/render.hpp"

namespace vireon::change {
namespace {

// A rendered form, stored and read back the way the database assembles it, gives back the fields'
// names, types, pages and millimetre geometry.
TEST(FormGeometry, ARenderedFormReadsBackWithItsGeometry) {
  // The title page is 2, which decides where the title element turns up in the expected rows.
  Spec spec{"K2", "Bogen", 2, {}};
  spec.pages.push_back(SpecPage{1, "bg1", {SpecField{"Name", 2, 10.5, 20, 80, 6.25, std::nullopt}}, {}});
  spec.pages.push_back(SpecPage{2, "bg2", {SpecField{"Ja Nein", 4, 30, 40.75, 4, 4, std::nullopt}}, {}});
  auto rendered = render_form(spec, Actor{"U", "C", "t"}, 0);
  ASSERT_TRUE(rendered);

  // Elements in the order the query delivers them: page, list position; positive idents as stored.
  corvella::OrderedJson elements = corvella::OrderedJson::array();
  // Carried from one change to the next: an element takes the page of the last page change before
  // it, so the loop relies on each page coming ahead of its elements.
  std::int32_t page = 0;
  std::int64_t stored_ident = 1000;
  for (const auto& change : rendered->changes) {
    auto props = *corvella::parse_json(*change.propertiesAsJSON);
    if (change.class_ == "CustomFormularPage" && props.contains("page")) page = props["page"].get<std::int32_t>();
    // Element changes without a feldName carry no field data and would add rows that have no
    // geometry.
    if (change.class_ != "CustomFormularElement" || !props.contains("feldName")) continue;
    corvella::OrderedJson e = corvella::OrderedJson::object();
    // Incremented before use, so the first element gets 1001.
    e["ident"] = ++stored_ident;
    e["modus"] = props["modus"];
    e["page"] = page;
    e["feldname"] = props["feldName"];
    e["xpos"] = props["xpos"];
    e["ypos"] = props["ypos"];
    e["width"] = props["width"];
    e["height"] = props["height"];
    elements.push_back(e);
  }
  corvella::OrderedJson stored = {{"formulartyp_ident", 999},   {"kuerzel", "K2"},
                                  {"title", "Bogen"},           {"papersize_width_pt", 595},
                                  {"papersize_height_pt", 840}, {"elements", elements}};
  auto geometry = parse_form_geometry(corvella::to_json_text(stored));
  ASSERT_TRUE(geometry) << to_text(geometry.error());
  // The blank in "Ja Nein" has become an underscore. The title is an element of its own with modus
  // 1 and no extent, and follows the field of page 2.
  const std::vector<CurrentElement> expected = {
      {1001, 2, 1, "Name", 10.5, 20, 80, 6.25},
      {1002, 4, 2, "Ja_Nein", 30, 40.75, 4, 4},
      {1003, 1, 2, "Bogen", 0, 0, 0, 0},
  };
  EXPECT_EQ(geometry->elements, expected);
  EXPECT_EQ(geometry->papersize_height_pt, 840.0);
  auto again = parse_form_geometry(form_geometry_to_json(*geometry));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *geometry);
}

} // namespace
} // namespace vireon::change
