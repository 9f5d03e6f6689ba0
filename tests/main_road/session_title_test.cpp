// The title helpers and the one request to the web platform's title operation.

#include <gtest/gtest.h>

#include "conversation/session_title.hpp"
#include "fakes/fake_web_platform.hpp"

namespace corvella::conversation {
namespace {

// The limit counts code points, not bytes: "äöüß" takes 8 bytes in UTF-8, and a limit of 2 keeps
// "äö", which is 4 bytes. Text exactly at the limit comes back whole, and one character more loses
// just that character.
TEST(SessionTitle, TruncateCutsByCharactersNeverInsideOne) {
  const struct {
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"äöüß", 2, "äö"},
      {std::string(2000, 'x'), 2000, std::string(2000, 'x')},
      {std::string(2001, 'x'), 2000, std::string(2000, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_utf8(c.text, c.max), c.expected) << c.text;
}

// Trimming comes before counting, so 60 letters between two blanks stay whole although the input
// has 62 characters. Anything longer keeps its first 57 characters and gains three dots, which
// makes 60 again. In long_text the 57th character is the blank.
TEST(SessionTitle, FallbackTrimsAndShortensToSixtyCharacters) {
  const std::string sixty(60, 'a');
  const std::string long_text = std::string(56, 'b') + " cdef";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"  Wort \t", "Wort"},
      {" " + sixty + " ", sixty},
      {sixty + "a", std::string(57, 'a') + "..."},
      {long_text, std::string(56, 'b') + " ..."}, // the blank before the dots stays
      {"   ", ""},
      {"", ""},
      {std::string(70, 'u') + "ü", std::string(57, 'u') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(fallback_title(c.text), c.expected) << c.text;
}

class TitleRequest : public ::testing::Test {
 protected:
  // The callback hands back the given result, so passing a failure here plays a failed token
  // lookup inside generate_title.
  web_api::WebAccess access(AppResult<std::string> token = std::string("tok")) {
    return web_api::WebAccess{[token] { return token; }, web_.base_url(), "", "", {}};
  }
  testing::FakeWebPlatform web_;
};

// The text has 2001 characters, so the ä is number 2000 and stays while the ö is dropped. The
// session id is percent-encoded, or its question mark would start a query string. An empty title
// counts as success.
TEST_F(TitleRequest, SendsTheFirstTwoThousandCharactersWithTheTokenAndReturnsTheTitleAsIs) {
  web_.answer_titles(200, R"({"title":"","other":true})");
  auto title = generate_title(access(), "s 1?x", std::string(1999, 'a') + "äö");
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, "");
  const auto requests = web_.title_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/chat/sessions/s%201%3Fx/title");
  EXPECT_EQ(requests[0].body, R"({"firstMessage":")" + std::string(1999, 'a') + R"(ä"})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
}

TEST_F(TitleRequest, FailuresCarryTheirKindAndText) {
  web_.answer_titles(500, "kaputt", "text/plain");
  auto failed = generate_title(access(), "s1", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), AppError::supabase("Title generation failed (500 Internal Server Error): kaputt"));

  // Status 200 is not enough: the body is valid JSON but has no title. Just the start of the
  // message is compared, as the rest depends on the parser.
  web_.answer_titles(200, R"({"name":"x"})");
  failed = generate_title(access(), "s1", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Supabase);
  EXPECT_TRUE(failed.error().text().starts_with("Failed to parse title response: "));

  failed = generate_title(access(fail(AppError::unauthorized())), "s1", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), AppError::auth("Not authenticated: " + AppError::unauthorized().message()));
}

} // namespace
} // namespace corvella::conversation
