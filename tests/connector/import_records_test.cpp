/*
 * Checks, without a database, the small conversions the write tools rely on. Colours and keys
 * become the text that is stored, parameters and statements are rendered for the report, and the
 * commit and expect arguments are read into an approval. Hand-made binary timestamps are turned
 * into version texts. Exact texts are compared throughout, so a changed digit, key order or
 * wording shows up here.
 */
#include <gtest/gtest.h>

#include "import/invalidate_cache.hpp"
#include "import/key_case.hpp"
#include "write/colour.hpp"
#include "write/write_call.hpp"
#include "write/write_output.hpp"

namespace corvella::connector {
namespace {

TEST(ImportColour, ConvertsHexToThePracticeSystemsColourText) {
  // Each pair of hex digits is divided by 255 and written with six decimals: AB is 171, and 171 /
  // 255 = 0.670588. Repeated leading hash signs are dropped, and +F reads as 15, giving 0.058824.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"#FF8000", "1.000000#0.501961#0.000000#1.000000"}, {"#3366CC", "0.200000#0.400000#0.800000#1.000000"},
      {"12AB9f", "0.070588#0.670588#0.623529#1.000000"},  {"##ff8000", "1.000000#0.501961#0.000000#1.000000"},
      {"#+F0000", "0.058824#0.000000#0.000000#1.000000"},
  };
  for (const auto& [hex, text] : good) {
    auto converted = hex_to_vireon_rgba(hex);
    ASSERT_TRUE(converted.has_value()) << hex;
    EXPECT_EQ(*converted, text) << hex;
  }
  EXPECT_EQ(*hex_to_vireon_rgba_with_comma("#000000"), "0.000000#0.000000#0.000000#1.000000,");
  // The fifth text has five characters but six bytes, so it passes the length check and then fails
  // on red, whose two bytes cut the é in half.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"#FFF", "Invalid hex color: FFF. Expected format: #RRGGBB"},
      {"#GG0000", "Invalid red component in GG0000"},
      {"#00GG00", "Invalid green component in 00GG00"},
      {"#0000GG", "Invalid blue component in 0000GG"},
      {"a\xC3\xA9"
       "123",
       "Invalid red component in a\xC3\xA9"
       "123"},
      {"", "Invalid hex color: . Expected format: #RRGGBB"},
  };
  for (const auto& [hex, message] : bad) {
    auto converted = hex_to_vireon_rgba(hex);
    ASSERT_FALSE(converted.has_value()) << hex;
    EXPECT_EQ(converted.error().message, message);
  }
}

TEST(ImportReport, RendersParametersAsTheReportShowsThem) {
  EXPECT_EQ(debug_rendering(PgParam::of_text("ABC")), "\"ABC\"");
  EXPECT_EQ(debug_rendering(PgParam::of_text("K\xC3\xBCrzel")), "\"K\xC3\xBCrzel\"");
  EXPECT_EQ(debug_rendering(PgParam::of_text("a\"b\\c\nd\re\tf")), "\"a\\\"b\\\\c\\nd\\re\\tf\"");
  // The length is passed because a plain literal would end at the zero byte.
  EXPECT_EQ(debug_rendering(PgParam::of_text(std::string("x\0y", 3))), "\"x\\0y\"");
  EXPECT_EQ(debug_rendering(PgParam::of_text("\x01\xE2\x80\x8B")), "\"\\u{1}\\u{200b}\"");
  EXPECT_EQ(debug_rendering(PgParam::of_int64(-42)), "-42");
  EXPECT_EQ(debug_rendering(PgParam::of_int32(7)), "7");
  EXPECT_EQ(debug_rendering(PgParam::of_bool(true)), "true");
  EXPECT_EQ(debug_rendering(PgParam::of_bool(false)), "false");
}

TEST(ImportReport, WritesTheEnvelopeAndTheReportInTheirKeyOrders) {
  ImportResult report;
  report.dry_run = true;
  report.created = 1;
  report.created_items.push_back({"ab", 4});
  report.statements.push_back({"LOCK TABLE terminart IN EXCLUSIVE MODE", {}});
  const WriteOutput ok = WriteOutput::from_report(report.to_json());
  // The report is a string within the envelope, so its quotes are escaped once more. A success
  // puts ok first, while the error envelope below has its keys in alphabetical order.
  EXPECT_EQ(to_json_text(ok.to_json()),
            R"({"ok":true,"result":"{\"dry_run\":true,\"created\":1,\"skipped\":0,\"created_items\":[{\"kuerzel\":)"
            R"(\"ab\",\"ident\":4}],\"skipped_items\":[],\"errors\":[],\"statements\":[{\"sql\":\"LOCK TABLE )"
            R"(terminart IN EXCLUSIVE MODE\",\"params\":[]}]}"})");
  const WriteOutput refused = WriteOutput::from_error("no_expectation");
  EXPECT_EQ(to_json_text(refused.to_json()), R"({"error":"no_expectation","ok":false,"result":"{}"})");
}

TEST(ImportKeys, UpperCasesWithTheFullUnicodeMapping) {
  EXPECT_EQ(upper_key("kg"), "KG");
  // Upper case can be longer than its source, as one ß becomes SS. The literal is split because
  // the e would otherwise be read as part of the hex escape.
  EXPECT_EQ(upper_key("stra\xC3\x9F"
                      "e"),
            "STRASSE");
  EXPECT_EQ(upper_key("\xC3\xA4\xC3\xB6\xC3\xBC"), "\xC3\x84\xC3\x96\xC3\x9C");
  EXPECT_EQ(upper_key("\xEF\xAC\x81"), "FI");
  // Characters are counted: three umlauts are six bytes in UTF-8 and still give 3.
  EXPECT_EQ(key_length("\xC3\x84\xC3\x96\xC3\x9C"), 3u);
}

TEST(ImportApproval, ReadsCommitAndExpect) {
  auto none = read_write_approval(Json::object());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->commit);
  EXPECT_FALSE(none->expect.has_value());
  auto both = read_write_approval(Json{{"commit", true}, {"expect", Json::array({"1", "h", "d"})}});
  ASSERT_TRUE(both.has_value());
  EXPECT_TRUE(both->commit);
  EXPECT_EQ(both->expect, (WriteExpectation{"1", "h", "d"}));
  EXPECT_FALSE(read_write_approval(Json{{"commit", "yes"}}).has_value());
  EXPECT_FALSE(read_write_approval(Json{{"expect", Json{{"host", "h"}}}}).has_value());
}

TEST(ImportApproval, NullOrNoObjectIsNoApproval) {
  // Null values, an array and a bare string read as no approval and not as a fault, so commit
  // stays false.
  for (const Json& arguments : {Json{{"commit", nullptr}, {"expect", nullptr}}, Json::array({true}), Json("x")}) {
    SCOPED_TRACE(arguments.dump());
    auto read = read_write_approval(arguments);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_FALSE(read->commit);
    EXPECT_FALSE(read->expect.has_value());
  }
}

TEST(ImportApproval, FaultsInSerdeWords) {
  // The third case lacks two fields, and the message names the first of them.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"commit", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {Json{{"commit", 1}}, "invalid type: integer `1`, expected a boolean"},
      {Json{{"expect", Json{{"host", "h"}}}}, "missing field `kundennummer`"},
      {Json{{"expect", Json::array({"1", "h"})}}, "invalid length 2, expected struct WriteExpectation with 3 elements"},
      {Json{{"expect", "1"}}, "invalid type: string \"1\", expected struct WriteExpectation"},
  };
  for (const auto& [arguments, text] : cases) {
    SCOPED_TRACE(arguments.dump());
    auto read = read_write_approval(arguments);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, text);
  }
}

TEST(InvalidateCache, WritesTimestampsAsVersionTexts) {
  // Builds a timestamp as PostgreSQL sends it in binary: eight bytes, highest first, counting
  // microseconds from 2000-01-01. The loop takes the lowest byte and fills from the end, so 258
  // would end in the bytes 1 and 2.
  auto stamp = [](std::int64_t micros) {
    std::string bytes(8, '\0');
    for (int i = 7; i >= 0; --i) {
      bytes[static_cast<std::size_t>(i)] = static_cast<char>(micros & 0xFF);
      micros >>= 8;
    }
    return bytes;
  };
  const PgColumn timestamp{"schemaversion", 1114, ""};
  // 2026-01-05 10:00:00 is 820 922 400 seconds after 2000-01-01.
  const std::int64_t base = 820'922'400LL * 1'000'000;
  EXPECT_EQ(version_text(timestamp, stamp(base)), "2026-01-05 10:00:00");
  // A fraction is written when there is one: three digits for whole milliseconds, six otherwise.
  EXPECT_EQ(version_text(timestamp, stamp(base + 500'000)), "2026-01-05 10:00:00.500");
  EXPECT_EQ(version_text(timestamp, stamp(base + 123'456)), "2026-01-05 10:00:00.123456");
  EXPECT_EQ(version_text(timestamp, stamp(-1'000'000)), "1999-12-31 23:59:59");
  EXPECT_EQ(version_text(timestamp, std::nullopt), "unknown");
  // The column's type number decides: 25 is not the timestamp's 1114, so the value is not read as
  // a time.
  EXPECT_EQ(version_text(PgColumn{"x", 25, ""}, std::string("2026")), "unknown");
}

} // namespace
} // namespace corvella::connector
