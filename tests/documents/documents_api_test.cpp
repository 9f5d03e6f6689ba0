// The pure half of the documents proxy: URLs of routes and procedures, id checks, first_row and the log
// line texts.

#include <gtest/gtest.h>

#include "documents/documents_api.hpp"

namespace corvella::documents {
namespace {

// Checks the helpers that the documents proxy is built from, with no server involved. Routes and
// procedure names are joined to a configured base URL, ids are brought to one canonical form or
// refused, and the first row is taken out of a procedure's answer. The log line helpers are held
// to exact texts, including what they print when there is no status or the code is unknown. Most
// tests are tables of inputs, so a new edge case is usually one more row.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kVersion = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(DocumentsUrl, JoinsEveryRouteToTheBaseWithExactlyOneSlash) {
  struct Case {
    std::string base;
    DocumentsRoute route;
    std::string url;
  };
  const std::string d = std::string("/api/knowledge/documents/") + kId;
  // The path of the base is kept, with or without a slash at its end, while its query and fragment
  // are dropped. Ids are not checked at this level but escaped, so they cannot change the route:
  // `a/b?c` becomes `a%2Fb%3Fc`, and `a&b=c` as a version becomes `a%26b%3Dc` and stays a single
  // parameter.
  const std::vector<Case> cases{
      {"https://web.example.com", DocumentsRoute::collection(), "https://web.example.com/api/knowledge/documents"},
      {"https://web.example.com/", DocumentsRoute::document(kId), "https://web.example.com" + d},
      {"https://web.example.com/app", DocumentsRoute::share(kId), "https://web.example.com/app" + d + "/share"},
      {"https://web.example.com/app/", DocumentsRoute::edit(kId), "https://web.example.com/app" + d + "/edit"},
      {"https://web.example.com/?a=1#frag", DocumentsRoute::edit(kId, std::string(kVersion)),
       "https://web.example.com" + d + "/edit?versionId=" + kVersion},
      {"http://127.0.0.1:8080", DocumentsRoute::document("a/b?c"),
       "http://127.0.0.1:8080/api/knowledge/documents/a%2Fb%3Fc"},
      {"https://web.example.com", DocumentsRoute::edit(kId, std::string("a&b=c")),
       "https://web.example.com" + d + "/edit?versionId=a%26b%3Dc"},
  };
  for (const auto& c : cases) {
    auto url = documents_url(c.base, c.route);
    ASSERT_TRUE(url) << c.base << " " << url.error();
    EXPECT_EQ(url.value(), c.url) << c.base;
  }
}

TEST(DocumentsUrl, RefusesBasesThatCannotServeAsBaseWithTheirLabel) {
  // `mailto:` has a scheme but no hierarchy to append a path to; the others lack a scheme or are
  // empty.
  for (const std::string base : {"mailto:someone@example.com", "not a url", "", "/relative/path", "web.example.com"}) {
    EXPECT_EQ(documents_url(base, DocumentsRoute::collection()).error(),
              AppError::config("the web platform URL is not a valid base URL"))
        << base;
    // Both builders refuse the same bases, and only the label differs, which tells the user which
    // of the two settings is wrong.
    EXPECT_EQ(rpc_url(base, "kb_document_capabilities").error(),
              AppError::config("the Supabase URL is not a valid base URL"))
        << base;
  }
}

// Follows the same joining rules as the document routes: no doubled slash, the base's own path
// kept and its query dropped.
TEST(RpcUrl, AppendsRestV1RpcAndTheName) {
  EXPECT_EQ(rpc_url("http://127.0.0.1:5000/", "kb_documents_capabilities").value(),
            "http://127.0.0.1:5000/rest/v1/rpc/kb_documents_capabilities");
  EXPECT_EQ(rpc_url("https://ref.example.co/base?x=1", "kb_document_capabilities").value(),
            "https://ref.example.co/base/rest/v1/rpc/kb_document_capabilities");
}

TEST(ParseId, AcceptsTheUsualFormsAndGivesTheCanonicalOne) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Hex digits may have either case, and the hyphens may be left out. The wrappers are stricter:
  // the `urn:uuid:` prefix has to be in lower case, and braces are accepted only around the
  // hyphenated form.
  const std::vector<Case> cases{
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},           {"0f8fad5bd9cb469fa16570867728950e", true},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},         {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e", false}, {"{0f8fad5bd9cb469fa16570867728950e}", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},           {"0f8fad5b/d9cb-469f-a165-70867728950e", false},
      {"../0f8fad5b-d9cb-469f-a165-7086772895", false},         {"", false},
  };
  for (const auto& c : cases) {
    auto id = parse_id("document", c.text);
    if (c.ok) {
      // Each accepted spelling ends as the same lower-case hyphenated text, so later code can
      // compare ids or put them in a URL as plain strings.
      EXPECT_EQ(id.value(), kId) << c.text;
    } else {
      EXPECT_EQ(id.error(), AppError::validation("document id is not a UUID")) << c.text;
    }
  }
  // The first argument is used only as the label in the message here.
  EXPECT_EQ(parse_id("version", "nope").error(), AppError::validation("version id is not a UUID"));
}

TEST(ParseIds, TakesUpToOneHundredStopsAtTheFirstBadOneAndKeepsOrderAndDuplicates) {
  EXPECT_TRUE(parse_ids("document", {}).value().empty());
  const std::vector<std::string> two{"0F8FAD5BD9CB469FA16570867728950E", kVersion, kId};
  // The first and third inputs are the same id in two spellings. Both come back, in place, so the
  // result matches the input position by position.
  EXPECT_EQ(parse_ids("document", two).value(), (std::vector<std::string>{kId, kVersion, kId}));

  std::vector<std::string> hundred(100, kId);
  // 100 is the largest number accepted; the next check shows that 101 is refused.
  EXPECT_EQ(parse_ids("document", hundred).value().size(), 100u);
  // 101 ids fail on their number before any id is looked at.
  std::vector<std::string> too_many(101, "not a uuid");
  EXPECT_EQ(parse_ids("document", too_many).error(), AppError::validation("more than 100 document ids in one request"));

  EXPECT_EQ(parse_ids("document", {kId, "a/b", "also bad"}).error(), AppError::validation("document id is not a UUID"));
}

TEST(FirstRow, IsTheFirstElementOfANonEmptyArrayElseNull) {
  EXPECT_EQ(first_row(Json::parse(R"([{"a":1},{"a":2}])")), Json::parse(R"({"a":1})"));
  // Anything that is not a non-empty array gives null and not an error, so the caller needs no
  // case for a missing row.
  for (const char* other : {"[]", "{}", "null", "\"text\"", "3", "true"})
    EXPECT_EQ(first_row(Json::parse(other)), Json(nullptr)) << other;
}

TEST(DocumentsLogLines, NameMethodLabelStatusAndWholeMilliseconds) {
  using namespace std::chrono;
  // The time is cut and not rounded: 15,999,999 microseconds are 15,999.999 milliseconds and print
  // as 15999.
  EXPECT_EQ(request_log_line("PATCH", "edit", 409, microseconds(15'999'999)),
            "[DOCUMENTS] PATCH edit \u2192 409 in 15999ms");
  EXPECT_EQ(request_log_line("GET", "document", std::nullopt, milliseconds(15000)),
            "[DOCUMENTS] GET document \u2192 no response in 15000ms");
  const std::string tail = " \u2014 the shared client and the desktop adapter disagree";
  // These five codes are printed as they are; the loop below shows that other text is not.
  for (const char* code : {"no-body", "no-route", "read-with-body", "not-a-json-object", "unsupported-options"})
    EXPECT_EQ(refusal_log_line(code), std::string("[DOCUMENTS] request refused before sending: ") + code + tail);
  // The match is exact, so upper case or a trailing space already makes a code unknown. Printing a
  // fixed word in its place keeps free text, and with it a line break, out of the log.
  for (const char* other : {"NO-ROUTE", "", "the route was wrong\nforged line", "no-route "})
    EXPECT_EQ(refusal_log_line(other), "[DOCUMENTS] request refused before sending: unknown" + tail) << other;
}

} // namespace
} // namespace corvella::documents
