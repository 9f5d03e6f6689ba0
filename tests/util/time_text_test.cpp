/*
 * Pins the exact results of the time and text helpers: RFC 3339 writing and parsing, Unicode
 * trimming and case mapping, and the counting, cutting, decoding and encoding of UTF-8. The tests
 * share no state and can run in any order. Much of the non-ASCII text is spelled as byte escapes,
 * because the expectations are about bytes as well as characters. Malformed UTF-8 is ordinary
 * input here: the decoding and case helpers have a defined result for it.
 */
#include <gtest/gtest.h>

#include "util/letter_case.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace corvella {
namespace {

using namespace std::chrono;

TEST(Rfc3339, WritesFractionOnlyWhenNeeded) {
  SystemTime base = sys_days{year{2026} / 12 / 17} + hours{18} + minutes{14} + seconds{48};
  EXPECT_EQ(rfc3339_utc(base), "2026-12-17T18:14:48Z");
  // The fraction grows in steps of three digits: 120 ms gives .120 rather than .12, and a single
  // nanosecond needs all nine digits.
  EXPECT_EQ(rfc3339_utc(base + milliseconds{120}), "2026-12-17T18:14:48.120Z");
  EXPECT_EQ(rfc3339_utc(base + microseconds{123456}), "2026-12-17T18:14:48.123456Z");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds{1}), "2026-12-17T18:14:48.000000001Z");
  // The millisecond form has a fixed width, so it keeps .000 where rfc3339_utc drops the fraction.
  EXPECT_EQ(rfc3339_utc_millis(base), "2026-12-17T18:14:48.000Z");
}

TEST(Rfc3339, ParsesOffsetsAndRefusesJunk) {
  SystemTime expected = sys_days{year{2024} / 1 / 2} + hours{3} + minutes{4} + seconds{5} + microseconds{123456};
  EXPECT_EQ(parse_rfc3339("2024-01-02T03:04:05.123456Z"), expected);
  // The offset is subtracted to reach UTC: 05:04:05 at +02:00 is 03:04:05Z. The next line also
  // accepts a space in place of the T.
  EXPECT_EQ(parse_rfc3339("2024-01-02T05:04:05.123456+02:00"), expected);
  EXPECT_EQ(parse_rfc3339("2024-01-02 03:04:05.123456+00:00"), expected);
  const auto with_offset = parse_rfc3339_with_offset("2024-01-02T05:04:05.123456+02:00");
  ASSERT_TRUE(with_offset);
  EXPECT_EQ(with_offset->utc, expected);
  EXPECT_EQ(with_offset->offset, minutes(120));
  EXPECT_EQ(parse_rfc3339_with_offset("2024-01-02T03:04:05.123456Z")->offset, minutes(0));
  // In order: empty text, a date without a time, month 13, no zone, and a stray character after
  // the zone.
  for (const char* bad : {"", "2024-01-02", "2024-13-02T03:04:05Z", "2024-01-02T03:04:05", "2024-01-02T03:04:05Zx"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  // Strips U+00A0, U+3000 and U+2003 as well as ASCII white space, but leaves the space between
  // the words.
  EXPECT_EQ(trim_unicode("\u00a0\u3000 hello world\u2003\n"), "hello world");
  EXPECT_EQ(trim_unicode(" \t "), "");
  EXPECT_EQ(trim_unicode("ä"), "ä");
}

TEST(Text, MapsLetterCaseWithFullUnicodeRules) {
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x9F"
  // directly before "e" would be read as one longer escape. Mapping can change the byte length, as
  // with İ, whose two bytes become three in lower case.
  const struct {
    std::string text, lower, upper;
  } cases[] = {
      {"Terminart", "terminart", "TERMINART"},
      {"Stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e",
       "STRASSE"}, // ß upper-cases to SS
      {"\xC5\xBF"
       "elect",
       "\xC5\xBF"
       "elect",
       "SELECT"},                                                   // long s
      {"\xC3\x84RZTE", "\xC3\xA4rzte", "\xC3\x84RZTE"},             // Ä
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82", "\xCE\x9F\xCE\xA3"}, // final sigma
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},                        // İ lower-cases to i + dot
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"}, // Deseret, beyond U+FFFF
      {"", "", ""},
      {"A\xFF"
       "b",
       "a\xFF"
       "b",
       "A\xFF"
       "B"}, // not UTF-8: ASCII letters only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower_unicode(c.text), c.lower) << c.text;
    EXPECT_EQ(to_upper_unicode(c.text), c.upper) << c.text;
  }
}

TEST(Text, Utf8PrefixNeverCutsACharacter) {
  // The limit counts characters, not bytes: two characters here are four bytes.
  EXPECT_EQ(utf8_prefix("äöü", 2), "äö");
  EXPECT_EQ(utf8_length("äöü"), 3u);
  EXPECT_EQ(utf8_prefix("abc", 5), "abc");
  EXPECT_TRUE(is_valid_utf8("äöü"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  // An overlong two-byte spelling of "/"; the next line is the surrogate U+D800 put into three
  // bytes. UTF-8 forbids both.
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
}

TEST(Text, ReadsOneCharacterByItsFirstByte) {
  struct Case {
    const char* name;
    std::string_view text;
    char32_t code_point;
    std::size_t length;
  };
  // For malformed input the result is the raw first byte with length 1, even when more bytes of
  // the sequence are present, so a loop that steps by length still moves forward.
  const Case cases[] = {
      {"ASCII", "a", U'a', 1},
      {"two bytes", "\xc3\xa4", U'\u00e4', 2},
      {"three bytes", "\xe2\x82\xac", U'\u20ac', 3},
      {"four bytes", "\xf0\x9f\x98\x80", U'\U0001f600', 4},
      {"stray continuation byte", "\x85x", 0x85, 1},
      {"cut off by the end", "\xe2\x82", 0xe2, 1},
      {"not a lead byte", "\xff", 0xff, 1},
  };
  for (const Case& c : cases) {
    const Utf8Char read = decode_utf8_char(c.text, 0);
    EXPECT_EQ(read.code_point, c.code_point) << c.name;
    EXPECT_EQ(read.length, c.length) << c.name;
  }
}

TEST(Text, WritesAndLossilyDecodesUtf8) {
  // One code point for each encoded length from one to four bytes, so that every branch of the
  // encoding is taken and decoded back.
  for (const char32_t code_point : {U'a', U'\u00e4', U'\u20ac', U'\U0001f600'}) {
    std::string text;
    append_utf8(text, code_point);
    EXPECT_TRUE(is_valid_utf8(text));
    const Utf8Char read = decode_utf8_char(text, 0);
    EXPECT_EQ(read.code_point, code_point);
    EXPECT_EQ(read.length, text.size());
  }
  // One U+FFFD for each maximal subpart of an invalid sequence (more in the stream reader's tests):
  // past U+10FFFF already the second byte is out of range.
  EXPECT_EQ(decode_utf8_lossy("ok"), "ok");
  // After F4 the second byte may be at most 8F, so F4 stands alone, and 90, 80 and 80 are then
  // three stray continuation bytes: four replacements in all.
  EXPECT_EQ(decode_utf8_lossy("\xf4\x90\x80\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

} // namespace
} // namespace corvella
