/*
 * Covers the form specification on its own: validation findings, name normalisation and strict
 * JSON reading. Validation collects all findings instead of stopping at the first, and they are
 * compared as one text, so both their order and their wording are fixed here. Reading checks the
 * JSON's shape and types, while validation judges the values of a form that is already built.
 */
#include "vireon_change/spec.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vireon::change {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// modus comes last here, unlike in SpecField, where it follows the name. The defaults describe a
// field that passes validation, so a case need only state what it breaks.
SpecField field(std::string name, double x = 10, double y = 10, double w = 20, double h = 5, std::int64_t modus = 2) {
  return SpecField{std::move(name), modus, x, y, w, h, std::nullopt};
}

// The page and the title page are both number 1, and there are no exclusive groups.
Spec one_page(std::vector<SpecField> fields, std::string background = "JVBERi0=") {
  return Spec{"K1", "Titel", 1, {SpecPage{1, std::move(background), std::move(fields), {}}}};
}

// The findings of a spec as one text, "ok" when it passes.
std::string findings(const Spec& spec) {
  auto r = validate(spec);
  return r ? "ok" : to_text(r.error());
}

// Repeats whole strings, so a character of several bytes stays intact.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Validate, CaseTable) {
  struct Case {
    const char* name;
    Spec spec;
    std::string expected;
  };
  Spec no_pages{"  ", "T", 1, {}};
  // Names are compared after blanks become underscores, so "Geb Datum" on page 1 clashes with
  // "Geb_Datum" on page 2. Case still counts, which lets "geb_datum" pass.
  Spec underscore_duplicate = one_page({field("Geb Datum")});
  underscore_duplicate.pages.push_back(SpecPage{2, "bg", {field("Geb_Datum"), field("geb_datum")}, {}});
  // Page 7 directly after page 1 brings no finding here; the sequence of page numbers is not part
  // of validation.
  Spec background_of_blanks = one_page({field("A")});
  background_of_blanks.pages.push_back(SpecPage{7, "   ", {}, {}});

  // In UTF-8 these 200 umlauts take 400 bytes, so passing proves that the limit counts characters,
  // not bytes.
  const std::string name200 = repeat("ä", 200);
  const std::string name201 = repeat("x", 201);
  // Edges are judged on position plus size: 0 + 210.5 and 297 + 0.5 still pass, 0 + 210.6 and 297
  // + 0.6 do not. One measure that is not finite suspends the size and page checks for that field,
  // so x = -5 beside a NaN width goes unreported. Names over 200 characters are cut to 40 in the
  // finding and kept out of the duplicate check, so two equal ones give two length findings and no
  // duplicate.
  const Case cases[] = {
      {"valid form", one_page({field("Name"), field("Vorname")}), "ok"},
      {"no pages yields at most EmptyKuerzel", no_pages, "[EmptyKuerzel]"},
      {"same placeholder on a later page", underscore_duplicate, R"([DuplicateFeldname { field: "Geb_Datum" }])"},
      {"blank background names its page number", background_of_blanks, "[EmptyBackground { page: 7 }]"},
      {"200 characters (umlauts) pass", one_page({field(name200)}), "ok"},
      {"201 characters", one_page({field(name201), field(name201)}),
       "[FeldnameTooLong { field: \"" + repeat("x", 40) + "\", chars: 201 }, FeldnameTooLong { field: \"" +
           repeat("x", 40) + "\", chars: 201 }]"},
      {"empty and blank names", one_page({field(""), field(" \t")}), "[FeldnameEmpty, FeldnameEmpty]"},
      {"edge of the page passes", one_page({field("a", 0, 0, 210.5, 1), field("b", 10, 297, 1, 0.5)}), "ok"},
      {"just past the right edge", one_page({field("a", 0, 0, 210.6, 1)}),
       R"([OutsidePage { field: "a", what: "x" }])"},
      {"just past the bottom", one_page({field("a", 0, 297, 1, 0.6)}), R"([OutsidePage { field: "a", what: "y" }])"},
      {"NaN width skips size and page checks, modus still checked", one_page({field("a", -5, 0, kNaN, 1, 16)}),
       R"([NotFinite { field: "a", what: "width" }, UnknownModus { field: "a", modus: 16 }])"},
      {"all four not finite", one_page({field("a", kNaN, kInf, -kInf, kNaN)}),
       R"([NotFinite { field: "a", what: "xpos" }, NotFinite { field: "a", what: "ypos" }, )"
       R"(NotFinite { field: "a", what: "width" }, NotFinite { field: "a", what: "height" }])"},
      {"zero width and negative x", one_page({field("a", -1, 0, 0, 1)}),
       R"([NonPositiveSize { field: "a" }, OutsidePage { field: "a", what: "x" }])"},
      {"several findings on one field, name untrimmed", one_page({field(" a "), field("a", kNaN, 0, 1, 1, 42)}),
       R"([DuplicateFeldname { field: "a" }, NotFinite { field: "a", what: "xpos" }, UnknownModus { field: "a", modus: 42 }])"},
      {"a too-long name is not remembered", one_page({field(name201), field(name201.substr(0, 200))}),
       "[FeldnameTooLong { field: \"" + repeat("x", 40) + "\", chars: 201 }]"},
      {"names that differ in case are not duplicates", one_page({field("Name"), field("name")}), "ok"},
      {"escapes in texts", one_page({field("a\"b\\c\nd\x01"), field("a\"b\\c\nd\x01", 0, 0, 0, 1)}),
       R"([DuplicateFeldname { field: "a\"b\\c\nd\u{1}" }, NonPositiveSize { field: "a\"b\\c\nd\u{1}" }])"},
  };
  for (const auto& c : cases) EXPECT_EQ(findings(c.spec), c.expected) << c.name;
}

TEST(Validate, AllowedModusValues) {
  // The accepted values border the refused ones below: 15 and 17 enclose 16, 22 comes before 23,
  // 27 stands between 26 and 28, 32 follows 31 and 41 precedes 42.
  for (std::int64_t modus : {0, 15, 17, 22, 27, 32, 41}) {
    EXPECT_EQ(findings(one_page({field("a", 1, 1, 1, 1, modus)})), "ok") << modus;
  }
  // The vector type is spelled out because a bare braced list mixing int and int64_t has no single
  // type to deduce.
  for (std::int64_t modus :
       std::vector<std::int64_t>{16, 23, 26, 28, 31, 42, -1, std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(findings(one_page({field("a", 1, 1, 1, 1, modus)})),
              "[UnknownModus { field: \"a\", modus: " + std::to_string(modus) + " }]")
        << modus;
  }
}

TEST(Validate, KuerzelFindingComesFirst) {
  Spec spec = one_page({field("")}, "");
  // A no-break space counts as blank, so this kuerzel is treated as empty. Findings then follow
  // the structure: form, page, field.
  spec.kuerzel = "\u00a0";
  EXPECT_EQ(findings(spec), "[EmptyKuerzel, EmptyBackground { page: 1 }, FeldnameEmpty]");
}

TEST(BriefkommandoSafe, JoinsWordsWithUnderscores) {
  // Runs of white space collapse into one underscore and those at the ends vanish. The tab, line
  // feed, no-break space and ideographic space all count as white space; umlauts and brackets
  // stay.
  const std::pair<const char*, const char*> cases[] = {
      {"  Geb   Datum  ", "Geb_Datum"},
      {"Größe (cm)", "Größe_(cm)"},
      {"a\tb\nc\u3000d", "a_b_c_d"},
      {"   ", ""},
      {"Ärztin", "Ärztin"},
      {"x\u00a0y", "x_y"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(briefkommando_safe(in), out) << in;
}

TEST(ReadSpec, StrictReading) {
  // Strict does not mean closed: the key "extra" is ignored. Whole numbers are accepted for the
  // measures, and a format of null reads as no prefill.
  auto spec = read_spec_text(R"({"kuerzel":"K","title":"T","title_page":1,"extra":true,"pages":[
      {"page_number":1,"background_image":"bg","exclusive_groups":[{"member_field_indexes":[0,1]}],"fields":[
        {"feldname":"a","modus":2,"xpos_mm":1,"ypos_mm":2.5,"width_mm":3,"height_mm":4,"format":null},
        {"feldname":"b","modus":4,"xpos_mm":1,"ypos_mm":2,"width_mm":3,"height_mm":4,"format":"x"}]}]})");
  ASSERT_TRUE(spec) << spec.error().to_string();
  EXPECT_EQ(spec->pages[0].fields[0].format, std::nullopt);
  EXPECT_EQ(spec->pages[0].fields[1].format, "x");
  EXPECT_EQ(spec->pages[0].fields[0].ypos_mm, 2.5);
  EXPECT_EQ(spec->pages[0].exclusive_groups[0].member_field_indexes, (std::vector<std::uint64_t>{0, 1}));

  // Written and read again, the record is unchanged.
  auto again = read_spec_text(corvella::to_json_text(spec_to_json(*spec)));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *spec);

  // 2147483648 is 2^31, one more than a signed 32-bit value holds. 1.0 is refused although its
  // value is whole, because the number's type counts.
  const char* refused[] = {
      R"({"kuerzel":"K","title":"T","title_page":1})",                             // pages missing
      R"({"kuerzel":"K","kuerzel":"L","title":"T","title_page":1,"pages":[]})",    // repeated key
      R"({"kuerzel":"K","title":"T","title_page":2147483648,"pages":[]})",         // out of range
      R"({"kuerzel":"K","title":"T","title_page":1.0,"pages":[]})",                // not an integer
      R"({"kuerzel":1,"title":"T","title_page":1,"pages":[]})",                    // wrong type
      R"({"kuerzel":"K","title":"T","title_page":1,"pages":[{"page_number":1}]})", // page fields missing
      R"({"kuerzel":"K","title":"T","title_page":1,"pages":[]} x)",                // trailing text
      R"([])",
  };
  for (const char* text : refused) EXPECT_FALSE(read_spec_text(text)) << text;
}

TEST(ReadSpec, NegativeGroupIndexIsRefused) {
  // Indexes are held unsigned, so -1 has to be refused; converted, it would become a huge index.
  EXPECT_FALSE(read_spec_text(R"({"kuerzel":"K","title":"T","title_page":1,"pages":[{"page_number":1,
      "background_image":"b","fields":[],"exclusive_groups":[{"member_field_indexes":[-1]}]}]})"));
}

} // namespace
} // namespace vireon::change
