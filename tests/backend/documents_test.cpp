/*
 * Checks how document requests are built and how document answers are read, with no server
 * involved. A table feeds document_list_request mixes of filters and expects a list URL, a search
 * with a JSON body, or an error. Further tests pin the update body, the escaping of ids in paths,
 * and answers that may be an object with a named member or an array holding it by position. URLs
 * and bodies are compared as whole strings, so a changed parameter order or escape makes a test
 * fail.
 */
#include <gtest/gtest.h>

#include "documents/document_requests.hpp"
#include "support.hpp"

namespace corvella::documents {
namespace {

using namespace supabase::testing_support;

// No trailing slash, because the expected URLs append a path that starts with one.
const std::string kBase = "https://web.example";

// Each row sets exactly one of list_url, search_body and error. The loop looks at error first,
// then list_url, and otherwise dereferences search_body, so a row with none of them would read an
// empty optional.
struct ListCase {
  std::string name;
  std::optional<std::string> org;
  std::optional<std::string> scope;
  std::optional<std::int32_t> limit;
  std::optional<std::string> session;
  std::optional<DocumentCursor> cursor;
  // A q of blanks alone counts as no search and gives the list URL, while "  hi  " is a search and
  // is sent with its spaces untouched.
  std::optional<std::string> q;
  // Expected: a List URL, a Search URL with body, or an error text.
  std::optional<std::string> list_url;
  std::optional<std::string> search_body;
  std::optional<std::string> error;
};

TEST(DocumentListRequest, Table) {
  const std::string search_url = kBase + "/api/knowledge/documents/search";
  // A session replaces the organisation in a list but is refused in a search. List parameters are
  // form encoded, so "a b&c" becomes a+b%26c. An empty beforeId is still written as "beforeId=",
  // and a limit of -1 passes through unchanged.
  const std::vector<ListCase> cases = {
      {"blank q lists by organisation",
       "o1",
       {},
       {},
       {},
       {},
       "   ",
       kBase + "/api/knowledge/documents?organizationId=o1",
       {},
       {}},
      {"search keeps spaces", "o1", {}, {}, {}, {}, "  hi  ", {}, R"({"organizationId":"o1","q":"  hi  "})", {}},
      {"search with everything",
       "o1",
       "mine",
       20,
       {},
       DocumentCursor{"b", "i"},
       "x",
       {},
       R"({"cursor":{"before":"b","beforeId":"i"},"limit":20,"organizationId":"o1","q":"x","scope":"mine"})",
       {}},
      {"search with session",
       "o1",
       {},
       {},
       "s1",
       {},
       "x",
       {},
       {},
       "A document search needs an organization and no session"},
      {"search without organisation",
       {},
       {},
       {},
       {},
       {},
       "x",
       {},
       {},
       "A document search needs an organization and no session"},
      {"session wins over organisation",
       "o1",
       {},
       {},
       "s1",
       {},
       {},
       kBase + "/api/knowledge/documents?sessionId=s1",
       {},
       {}},
      {"neither", {}, {}, {}, {}, {}, {}, {}, {}, "Either org_id or session_id required"},
      {"encoding and options",
       {},
       "a b",
       -1,
       "a b&c",
       DocumentCursor{"2026-01-01T00:00:00Z", ""},
       {},
       kBase +
           "/api/knowledge/documents?sessionId=a+b%26c&scope=a+b&limit=-1&before=2026-01-01T00%3A00%3A00Z&beforeId=",
       {},
       {}},
      {"form encoding keeps * and encodes ~",
       "o*~/é",
       {},
       {},
       {},
       {},
       {},
       kBase + "/api/knowledge/documents?organizationId=o*%7E%2F%C3%A9",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = document_list_request(kBase, c.org, c.scope, c.limit, c.session, c.cursor, c.q);
    if (c.error) {
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error(), AppError::supabase(*c.error));
      // A refused request holds no value, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(request) << describe(request.error());
    if (c.list_url) {
      EXPECT_EQ(request->kind, DocumentListRequest::Kind::List);
      EXPECT_EQ(request->url, *c.list_url);
    } else {
      EXPECT_EQ(request->kind, DocumentListRequest::Kind::Search);
      EXPECT_EQ(request->url, search_url);
      EXPECT_EQ(to_json_text(request->body), *c.search_body);
    }
  }
}

TEST(DocumentUpdateBody, OnlyGivenKeysInOrder) {
  // A tag list that is given but empty is written as [], whereas one that is not given leaves no
  // key at all, as the next check shows.
  EXPECT_EQ(to_json_text(build_update_body({}, {}, std::vector<std::string>{}, {}).value()), R"({"tags":[]})");
  EXPECT_EQ(to_json_text(build_update_body({}, {}, {}, {}).value()), "{}");
  // Keys come out alphabetically whatever the argument order, but the tags keep the caller's
  // order, b before a.
  EXPECT_EQ(to_json_text(build_update_body("T", "C", std::vector<std::string>{"b", "a"}, "markdown").value()),
            R"({"content":"C","content_format":"markdown","tags":["b","a"],"title":"T"})");
}

TEST(DocumentUrls, IdStaysOnePathSegment) {
  EXPECT_EQ(document_url(kBase, "d1"), kBase + "/api/knowledge/documents/d1");
  EXPECT_EQ(document_url(kBase, "../x/y"), kBase + "/api/knowledge/documents/..%2Fx%2Fy");
  // An id of two dots has no slash to escape, yet left as it is it would be a parent-directory
  // segment and could resolve away "documents". Hence the dots themselves are escaped here, but
  // not in "..%2Fx%2Fy".
  EXPECT_EQ(document_url(kBase, ".."), kBase + "/api/knowledge/documents/%2E%2E");
  // In a path a space becomes %20, not the + used in the list query.
  EXPECT_EQ(shareable_users_url(kBase, "a b"), kBase + "/api/knowledge/documents/a%20b/shareable-users");
}

TEST(DocumentAnswers, ObjectAndArrayForms) {
  struct Case {
    std::string text;
    std::optional<Json> document; // expected, or a failure
    // An empty text accepts any error message, since find("") returns 0; such rows only demand
    // that reading fails.
    std::string failure_contains;
  };
  // An extra member is ignored, but a repeated "document" key or text after the closing brace is
  // refused. The array form must have exactly one element.
  const std::vector<Case> cases = {
      {R"({"document":{"id":"d1"},"extra":1})", Json{{"id", "d1"}}, ""},
      {R"([{"id":"d1"}])", Json{{"id", "d1"}}, ""},
      {R"([])", std::nullopt, "invalid length 0, expected struct DocumentResponse with 1 element"},
      {R"([1,2])", std::nullopt, "struct DocumentResponse with 1 element"},
      {R"({"other":1})", std::nullopt, "missing field `document`"},
      {R"({"document":1,"document":2})", std::nullopt, ""},
      {R"({"document":1} x)", std::nullopt, ""},
      {R"("text")", std::nullopt, "struct DocumentResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_json_text<DocumentResponse<Json>>(c.text);
    if (c.document) {
      ASSERT_TRUE(read) << read.error().to_string();
      EXPECT_EQ(read->document, *c.document);
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().to_string().find(c.failure_contains), std::string::npos) << read.error().to_string();
    }
  }

  auto users = read_json_text<Response<Json>>(R"({"users":[{"userId":"u"}],"x":0})");
  ASSERT_TRUE(users);
  EXPECT_EQ(users->users.size(), 1u);
  // The outer array is the positional form and the inner one is the users list, so this is a valid
  // answer with no users.
  EXPECT_TRUE(read_json_text<Response<Json>>(R"([[]])"));
  auto short_array = read_json_text<Response<Json>>("[]");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().message.find("struct Response with 1 element"), std::string::npos);
  auto not_a_list = read_json_text<Response<Json>>(R"({"users":{}})");
  ASSERT_FALSE(not_a_list);
  EXPECT_EQ(not_a_list.error().message, "struct Response.users: expected an array, found an object");
  auto no_users = read_json_text<Response<Json>>(R"({"user":[]})");
  ASSERT_FALSE(no_users);
  EXPECT_EQ(no_users.error().message, "struct Response: missing field `users`");
}

} // namespace
} // namespace corvella::documents
