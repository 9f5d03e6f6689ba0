// PDFs stored in chat messages: the address, which blocks count, the strict decoding, and the fetch
// through the real sign-in path against the fake backend.

#include <gtest/gtest.h>

#include "chat_files/stored_pdf.hpp"
#include "config/credentials.hpp"
#include "services/services_support.hpp"
#include "support/log_capture.hpp"
#include "util/encoding.hpp"

namespace corvella::chat_files {
namespace {

using services_test::backend;

// Follows a stored PDF from its address to its bytes. The address gives a message id and a number,
// the number picks one of the PDF blocks in that message's content, and the block's base64 text is
// decoded and checked for the PDF signature. The first tests try these steps on plain values; the
// fixture's tests run fetch, which joins them to a query through ChatStore. This sample is 17
// bytes long, so its base64 text has 24 characters and ends in one "=".
const std::string kPdf = "%PDF-1.7\n1 0 obj\n";

// This shape keeps the data in image.base64. The title is a Json value rather than a string so
// that a test can store one of the wrong type.
Json image_block(const std::string& base64, std::optional<Json> title = std::nullopt,
                 const std::string& media_type = "application/pdf") {
  Json block{{"type", "image"}, {"image", Json{{"base64", base64}, {"media_type", media_type}}}};
  if (title) block["title"] = *title;
  return block;
}

// The second accepted shape keeps the data in source.data; media type and title work as in
// image_block.
Json document_block(const std::string& base64, std::optional<Json> title = std::nullopt,
                    const std::string& media_type = "application/pdf") {
  Json block{{"type", "document"}, {"source", Json{{"type", "base64"}, {"media_type", media_type}, {"data", base64}}}};
  if (title) block["title"] = *title;
  return block;
}

TEST(StoredPdfAddress, Table) {
  struct Case {
    std::string text;
    std::optional<StoredPdfAddress> parsed;
  };
  // The id must not be empty or contain a colon, and the prefix is matched with case. The number
  // may carry one plus sign and must fit 64 unsigned bits: 18446744073709551615 is accepted, and
  // one more is refused rather than wrapped round to 0.
  const Case cases[] = {
      {"msg:abc:0", StoredPdfAddress{"abc", 0}},
      {"msg:abc:+2", StoredPdfAddress{"abc", 2}},
      {"msg:7b1e-uuid:18446744073709551615", StoredPdfAddress{"7b1e-uuid", 18446744073709551615ull}},
      {"msg::0", std::nullopt},
      {"msg:abc:", std::nullopt},
      {"msg:abc:-1", std::nullopt},
      {"msg:abc: 1", std::nullopt},
      {"msg:abc:+", std::nullopt},
      {"msg:abc:++1", std::nullopt},
      {"msg:a:b:0", std::nullopt},
      {"MSG:abc:0", std::nullopt},
      {" msg:abc:0", std::nullopt},
      {"msg:abc", std::nullopt},
      {"msg:abc:18446744073709551616", std::nullopt},
      {"msg:abc:99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_address(c.text), c.parsed) << c.text;
  EXPECT_EQ(address_text("abc", 3), "msg:abc:3");
}

TEST(StoredPdfBlocks, OnlyTheTwoShapesCountAndNumberTheirOwn) {
  const std::string good = base64_encode(kPdf);
  // Seven of the twelve entries count. The media type must match exactly, so a charset suffix or
  // capitals exclude a block, as does base64 that is no string. Blocks with bad data do count and
  // keep their number, so one broken PDF does not shift the addresses of those after it.
  const Json content = Json::array({
      Json{{"type", "text"}, {"text", "hier"}},
      image_block(good),
      document_block(base64_encode("%PDF+not"), Json("Kaputt.pdf")),
      document_block(good, Json("")),
      document_block(good, std::nullopt, "application/pdf; charset=binary"),
      document_block(good, std::nullopt, "APPLICATION/PDF"),
      image_block(good, Json(42)),
      image_block(base64_encode("%PDF")),
      image_block(good + "\n"),
      image_block(good.substr(0, good.size() - 1)),
      Json{{"type", "image"}, {"image", Json{{"base64", 5}, {"media_type", "application/pdf"}}}},
      Json{{"type", "file_refs"}, {"refs", Json::array()}},
  });
  EXPECT_EQ(pdf_blocks_in(content).size(), 7u);
  struct Case {
    std::uint64_t n;
    std::optional<StoredPdf> pdf;
  };
  // Numbers run over the counted blocks, not over the array: number 3 is the image titled 42,
  // which is the seventh element.
  const Case cases[] = {
      {0, StoredPdf{"fallback.pdf", kPdf}},
      {1, std::nullopt}, // decodes, but the fifth byte is not "-"
      {2, StoredPdf{"", kPdf}},
      {3, StoredPdf{"fallback.pdf", kPdf}}, // a title that is no string: the fallback
      {4, std::nullopt},                    // fewer than five bytes
      {5, std::nullopt},                    // a line break in the base64 text
      {6, std::nullopt},                    // not a multiple of four
      {7, std::nullopt},
      {8, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_at(content, c.n, "fallback.pdf"), c.pdf) << c.n;
  // Content that is not an array, even a single object of type "image", has no PDF blocks and is
  // not an error.
  for (const Json& other : {Json::object({{"type", "image"}}), Json("text"), Json(nullptr)}) {
    EXPECT_TRUE(pdf_blocks_in(other).empty());
    EXPECT_EQ(pdf_at(other, 0, "x"), std::nullopt);
  }
  EXPECT_EQ(base64_decode("QUJD QQ=="), std::nullopt);
  EXPECT_EQ(base64_decode("QUI="), "AB");
  // With one "=" the last two bits of the third character are unused. "I" is 001000 and leaves 00,
  // but "J" is 001001 and leaves 01, so it is refused.
  EXPECT_EQ(base64_decode("QUJ="), std::nullopt) << "bits left over must be zero";
  // Eight characters stand for six bytes, less one for each "=", which gives 4.
  EXPECT_EQ(decoded_size("AAAAAA=="), 4u);
  // Block numbers start at 0, the names shown to people at 1.
  EXPECT_EQ(untitled_pdf_name(0), "Dokument 1.pdf");
}

class StoredPdfFetch : public services_test::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    backend().set_max_rows(0);
    // The first id contains "&" and "=", which would break the query if they were not escaped. The
    // second message belongs to another session, so the session filter can be tested.
    backend().set_rows("chat_messages",
                       {Json{{"id", "m&x=1"},
                             {"session_id", "s-1"},
                             {"role", "user"},
                             {"content", Json::array({Json{{"type", "text"}, {"text", "Formular"}},
                                                      document_block(base64_encode(kPdf)),
                                                      image_block(base64_encode(kPdf), Json("Anmeldung.pdf"))})},
                             {"created_at", "2026-12-18T10:00:00Z"}},
                        Json{{"id", "m-2"},
                             {"session_id", "s-2"},
                             {"role", "user"},
                             {"content", Json::array({document_block(base64_encode(kPdf))})},
                             {"created_at", "2026-12-18T10:00:01Z"}}});
  }
  // Kept out of SetUp so that a test can start signed out. A failed ASSERT here leaves only this
  // helper, not the test that called it.
  void sign_in() {
    token_ = backend().issue_token("u-1", "u-1@example.test");
    ASSERT_TRUE(set_supabase_access_token(token_));
  }
  std::string token_;
  // Built before sign_in runs, so the token has to be looked up when a fetch happens, not when the
  // store is created.
  history::ChatStore store_{signed_in_access()};
};

TEST_F(StoredPdfFetch, ReadsTheAddressedMessageOfThisSessionOnly) {
  sign_in();
  // This block has no title, so its name comes from its number: 0 gives "Dokument 1.pdf".
  EXPECT_EQ(fetch(store_, "msg:m&x=1:0", "s-1"), (StoredPdf{"Dokument 1.pdf", kPdf}));
  EXPECT_EQ(fetch(store_, "msg:m&x=1:1", "s-1"), (StoredPdf{"Anmeldung.pdf", kPdf}));
  EXPECT_EQ(fetch(store_, "msg:m&x=1:2", "s-1"), std::nullopt);
  EXPECT_EQ(fetch(store_, "msg:m-2:0", "s-1"), std::nullopt) << "another session's message";
  EXPECT_EQ(fetch(store_, "msg:m-2:0", "s-2"), (StoredPdf{"Dokument 1.pdf", kPdf}));

  const auto requests = backend().server().requests();
  // Each of the five fetches sent one request, including the two that found nothing.
  ASSERT_EQ(requests.size(), 5u);
  const auto& first = requests.front();
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.path, "/rest/v1/chat_messages");
  // Only the content column is asked for, and the session is part of the filter, so the backend
  // itself leaves out other sessions' messages.
  EXPECT_EQ(first.query, "select=content&id=eq.m%26x%3D1&session_id=eq.s-1");
  EXPECT_EQ(first.header("apikey"), backend().anon_key());
  EXPECT_EQ(first.header("Authorization"), "Bearer " + token_);
  EXPECT_EQ(first.header("Accept-Profile"), "api");

  backend().server().clear_requests();
  EXPECT_EQ(fetch(store_, "msg:m-2", "s-2"), std::nullopt);
  EXPECT_TRUE(backend().server().requests().empty()) << "a malformed address sends nothing";
}

TEST_F(StoredPdfFetch, FailuresAnswerNoneAndLeaveAWarning) {
  test::LogCapture log;
  // Nobody is signed in yet, so the fetch gives up before a request is sent and only the log tells
  // why.
  EXPECT_EQ(fetch(store_, "msg:m-2:0", "s-2"), std::nullopt);
  EXPECT_NE(log.text().find("[STORED-PDF] could not load a stored message: Unauthorized - please sign in"),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(backend().server().requests().empty());

  sign_in();
  // The scripted 500 fails after sign-in. Its warning has a different ending from the first one,
  // so the search below cannot match the earlier line in the same capture.
  backend().script("GET", "/rest/v1/chat_messages",
                   {testing::FakeAnswer{500, R"({"message":"boom"})", "application/json", {}}});
  EXPECT_EQ(fetch(store_, "msg:m-2:0", "s-2"), std::nullopt);
  EXPECT_NE(log.text().find("[STORED-PDF] could not load a stored message: Supabase error: Query failed"),
            std::string::npos);
  EXPECT_EQ(log.text().find(token_), std::string::npos);
}

} // namespace
} // namespace corvella::chat_files
