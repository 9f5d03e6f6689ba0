/*
 * Checks the text encodings in both directions: Base64 with its URL form, percent and form
 * encoding, and cutting a URL down to the part before its query. Decoders are held to strict input
 * for Base64, while percent decoding passes a malformed escape through. A table sets the form
 * encoding beside the query-value encoding, to pin where the two part.
 */
#include "util/encoding.hpp"

#include <gtest/gtest.h>

namespace corvella {
namespace {

TEST(Base64, RoundTripsAndRefusesNonCanonicalInput) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe", 2), "//4="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), plain);
  }
  // Each byte string has one accepted spelling. "Zh==" would yield "f" like "Zg==", but h is 33
  // (100001) and leaves a set bit among the four unused ones, so it is refused. Missing padding,
  // white space and the URL alphabet are refused too.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Z===", "Zm9v YmFy", "Zm9v\n", "-_8="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(Base64Url, UsesTheUrlAlphabetWithoutPadding) {
  EXPECT_EQ(base64url_encode(std::string("\xff\xfe", 2)), "__4");
  EXPECT_EQ(base64url_decode("__4"), std::string("\xff\xfe", 2));
  for (const char* bad : {"__4=", "//4", "a", "Zh"}) EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
}

TEST(PercentEncoding, KeepsValuesInOnePiece) {
  EXPECT_EQ(percent_encode_query_value("a,b)c\"d&e#f g=h+ä"), "a%2Cb%29c%22d%26e%23f%20g%3Dh%2B%C3%A4");
  EXPECT_EQ(percent_encode_query_value("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(percent_encode_path_segment("a/b"), "a%2Fb");
  // Dots are normally left alone, as in "file.pdf", but a segment of ".." would be resolved as a
  // step up the path.
  EXPECT_EQ(percent_encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(percent_encode_path_segment("file.pdf"), "file.pdf");
  EXPECT_EQ(form_encode("a b&c"), "a+b%26c");
  // With `true` a plus is read as a space; "%zz" is no valid escape and stays as it is.
  EXPECT_EQ(percent_decode("a%2Fb+c%zz", true), "a/b c%zz");
}

// The one form encoder follows the URL standard's application/x-www-form-urlencoded serialiser; it
// differs from the query-value encoding (RFC 3986 unreserved) in the space, '*' and '~'.
TEST(FormEncoding, WritesTheUrlStandardsCharacterSet) {
  struct Case {
    const char* text;
    const char* form;
    const char* query_value;
  };
  const Case cases[] = {
      {" ", "+", "%20"},
      {"*", "*", "%2A"},
      {"~", "%7E", "~"},
      {"+", "%2B", "%2B"},
      {"AZaz09-._", "AZaz09-._", "AZaz09-._"},
      {"!'()", "%21%27%28%29", "%21%27%28%29"},
      {":/?#[]@", "%3A%2F%3F%23%5B%5D%40", "%3A%2F%3F%23%5B%5D%40"},
      {"&=%,;$", "%26%3D%25%2C%3B%24", "%26%3D%25%2C%3B%24"},
      {"\xc3\xa9\x7f", "%C3%A9%7F", "%C3%A9%7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_encode(c.text), c.form) << c.text;
    EXPECT_EQ(percent_encode_query_value(c.text), c.query_value) << c.text;
  }
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  EXPECT_EQ(percent_decode(form_encode(every_byte), true), every_byte);
}

TEST(WithoutQuery, DropsQueryAndFragment) {
  EXPECT_EQ(without_query("https://h/p?token=secret&x=1"), "https://h/p");
  EXPECT_EQ(without_query("https://h/p#frag"), "https://h/p");
  EXPECT_EQ(without_query("https://h/p"), "https://h/p");
}

} // namespace
} // namespace corvella
