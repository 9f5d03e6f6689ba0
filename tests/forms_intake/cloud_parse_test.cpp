// The cloud parse of one form PDF against the fake web platform: the ticket and the upload with their
// two bearer tokens, the size limit, the services' answers read into results, refusals and failures,
// and the upload address rules. Plus the answer readers on their own.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "chat_files/file_refs.hpp"
#include "config/temp_dir.hpp"
#include "fakes/fake_web_platform.hpp"
#include "forms/cloud_parse.hpp"
#include "support/log_capture.hpp"

namespace corvella::forms {
namespace {

// A good answer of the parse service: the page count comes from the two entries of spec.pages, and
// the "extra" key beside the spec must not disturb the reading.
const std::string kTwoPages = R"({"spec":{"kuerzel":"AUF","pages":[{"n":1},{"n":2}]},"extra":1})";

// failure_code takes its code from either "code" or "error" and answers nothing when the body
// holds no usable one. The upload rows further down then expect "service_unavailable" in its
// place.
TEST(ParseAnswers, FailureCodesAndTheirByteLimits) {
  using Code = std::optional<std::pair<std::string, std::optional<std::uint64_t>>>;
  struct Case {
    std::string body;
    Code expected;
  };
  // One character past the longest code accepted; the row with 40 characters shows the last length
  // that still passes.
  const std::string forty_one(41, 'a');
  // A byte limit that is negative, fractional or a string is dropped while the code beside it is
  // kept. A "code" of the wrong type ends the reading: {"code":5,"error":"valid_code"} gives
  // nothing, with no fallback to "error".
  const Case cases[] = {
      {R"({"code":"not_authorized"})", Code{{"not_authorized", std::nullopt}}},
      {R"({"error":"file_too_large","max_bytes":5000000})", Code{{"file_too_large", 5000000}}},
      {R"({"error":"file_too_large","max_bytes":-1})", Code{{"file_too_large", std::nullopt}}},
      {R"({"error":"file_too_large","max_bytes":5.5})", Code{{"file_too_large", std::nullopt}}},
      {R"({"error":"file_too_large","max_bytes":"5"})", Code{{"file_too_large", std::nullopt}}},
      {R"({"code":"Upper"})", std::nullopt},
      {R"({"code":""})", std::nullopt},
      {R"({"code":")" + forty_one + R"("})", std::nullopt},
      {R"({"code":")" + std::string(40, 'a') + R"("})", Code{{std::string(40, 'a'), std::nullopt}}},
      {R"({"code":5,"error":"valid_code"})", std::nullopt},
      {"<html>503</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_code(c.body), c.expected) << c.body;
  // The texts are compared whole, so key order counts, and without a limit the max_bytes key is
  // absent rather than null.
  EXPECT_EQ(to_json_text(failure_value("x", 5, "a.pdf")),
            R"({"error_code":"x","file":"a.pdf","max_bytes":5,"ok":false})");
  EXPECT_EQ(to_json_text(failure_value("x", std::nullopt, "a.pdf")), R"({"error_code":"x","file":"a.pdf","ok":false})");
}

TEST(ParseAnswers, LabelsAndTheFormEncodedName) {
  // Only a name that is blank throughout is replaced by the label; a name with other characters
  // keeps its outer spaces, as " a.pdf " shows.
  EXPECT_EQ(file_label("   "), "(unnamed)");
  EXPECT_EQ(file_label(""), "(unnamed)");
  EXPECT_EQ(file_label(" a.pdf "), " a.pdf ");
  // The space becomes "+", and "ö" becomes two escapes because it is two bytes, C3 B6, in UTF-8.
  EXPECT_EQ(form_urlencoded("Aufnahme Bögen.pdf"), "Aufnahme+B%C3%B6gen.pdf");
  // Form encoding leaves "*" alone and escapes "~", the reverse of what RFC 3986 percent-encoding
  // does, so a general URL escaper cannot simply take its place.
  EXPECT_EQ(form_urlencoded("a*-._~/&"), "a*-._%7E%2F%26");
}

TEST(ParseAnswers, TicketsReadAsObjectsOrPairs) {
  struct Case {
    std::string body;
    std::optional<std::string> error; // none: reads as {u, t}
  };
  // A ticket is read by key or by position. Unknown keys are ignored, but a repeated key is
  // refused even when both values are equal, and a pair must have both its elements.
  const Case cases[] = {
      {R"({"upload_url":"u","token":"t","other":1})", std::nullopt},
      {R"(["u","t"])", std::nullopt},
      {R"({"upload_url":"u"})", "missing field `token`"},
      {R"({"upload_url":"u","token":"t","token":"t"})", "duplicate field `token`"},
      {R"(["u"])", "struct TicketResponse with 2 elements"},
  };
  for (const auto& c : cases) {
    const auto ticket = TicketResponse::read_text(c.body);
    if (!c.error) {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a ticket that was read.
      ASSERT_TRUE(ticket.has_value()) << c.body << ": " << ticket.error().message;
      EXPECT_EQ(ticket.value().upload_url, "u");
      EXPECT_EQ(ticket.value().token, "t");
    } else {
      ASSERT_FALSE(ticket.has_value()) << c.body;
      EXPECT_NE(ticket.error().message.find(*c.error), std::string::npos) << ticket.error().message;
    }
  }
}

// gtest builds a new fixture for each test, so references, grants, plans and recorded requests do
// not carry over between tests. Within a test they do, which is why the loops below clear up after
// each row.
class CloudParseTest : public ::testing::Test {
 protected:
  // A dropped file, registered, approved in session "s-1"; answers its reference and grant.
  std::pair<std::string, std::string> approved(const std::string& name, const std::string& content) {
    const std::string path = (dir_.path() / name).string();
    // The temporary stream is closed at the end of this statement, so the whole content is on disk
    // before the path is registered and hashed.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    auto refs = refs_.register_paths({path}, "parse-test");
    EXPECT_TRUE(refs.has_value());
    const std::string ref = refs.value()[0].ref_id;
    EXPECT_TRUE(refs_.resolve(ref, "s-1"));
    // The grant holds the digest of the file as it is now. Rewriting the file after this call
    // would make a send of the new content fail the consent check.
    const std::string grant = grants_.grant_in("s-1", {{ref, *chat_files::content_hash_of(path)}});
    return {ref, grant};
  }
  // The result points into the fixture and its web_api lambda captures this, so it must not
  // outlive the test. Loopback HTTP is allowed by default because the fake's upload address is
  // refused without it.
  ParseSources sources(bool allow_loopback_http = true) {
    ParseSources out;
    out.refs = &refs_;
    // No stored PDF is ever found here, so an address such as "msg:m:0" cannot be sent from these
    // tests.
    out.fetch = [](std::string_view, const std::string&) { return std::optional<chat_files::StoredPdf>(); };
    out.grants = &grants_;
    out.plans = &plans_;
    // This token belongs on the ticket request only; the upload carries the one from the ticket.
    // Different texts let the checks below notice a swap.
    out.access_token = [] { return AppResult<std::string>(std::string("person-token")); };
    out.web_api = [this](std::string_view path) { return web_.base_url() + "/api/" + std::string(path); };
    out.allow_loopback_http = allow_loopback_http;
    return out;
  }

  testing_support::TempDir dir_;
  chat_files::FileRefTable refs_;
  GrantTable grants_;
  PlanCache plans_;
  testing::FakeWebPlatform web_;
};

TEST_F(CloudParseTest, TheServicesAnswersBecomeResultsOrErrors) {
  const std::string pdf = "%PDF-1.7\nform";
  // One row scripts both service answers and states the outcome. An expected text starting with
  // "error: " means parse_pdf fails; any other is the JSON of a successful result, which may
  // itself report ok false or a refusal.
  struct Case {
    std::string label;
    std::string name;
    std::string content;
    int ticket_status;
    std::string ticket_body; // "" : a ticket for the fake's upload address and "upload-token"
    int upload_status;
    std::string upload_body;
    std::string expected; // the result JSON without its plan id, or "error: " and the error text
    bool uploaded;
  };
  // Fills the file up to exactly 10 MiB: 10485760 bytes less the 13 of pdf leaves 10485747. One
  // more "x" then crosses the limit.
  const std::string big(10485760 - pdf.size(), 'x');
  // Failure statuses with a readable code pass that code on, and others become
  // service_unavailable. A 422 is a refusal of the form itself, with defaults filled in for a
  // missing code or message. A 200 that cannot be used is an error. The file one byte over still
  // reads as 10.0 MB because the size is rounded to one decimal.
  const Case cases[] = {
      {"two pages", "Aufnahme Bögen.pdf", pdf, 200, "", 200, kTwoPages, R"({"file":"Aufnahme Bögen.pdf","pages":2})",
       true},
      {"at the limit", "limit.pdf", pdf + big, 200, "", 200, kTwoPages, R"({"file":"limit.pdf","pages":2})", true},
      {"a byte over", "over.pdf", pdf + big + "x", 200, "", 200, kTwoPages,
       "error: that PDF is 10.0 MB; the parse service accepts up to 10 MB", false},
      {"15 MiB", "big.pdf", pdf + std::string(15728640 - pdf.size(), 'x'), 200, "", 200, kTwoPages,
       "error: that PDF is 15.0 MB; the parse service accepts up to 10 MB", false},
      {"not a pdf", "short.pdf", "%PDF", 200, "", 200, kTwoPages, "error: not_a_pdf", false},
      {"blank name", "   ", pdf, 200, "", 200, kTwoPages, R"j({"file":"(unnamed)","pages":2})j", true},
      {"ticket 401", "a.pdf", pdf, 401, R"({"code":"not_authorized"})", 200, kTwoPages,
       R"({"error_code":"not_authorized","file":"a.pdf","ok":false})", false},
      {"ticket 503", "a.pdf", pdf, 503, "<html>down</html>", 200, kTwoPages,
       R"({"error_code":"service_unavailable","file":"a.pdf","ok":false})", false},
      {"unreadable ticket", "a.pdf", pdf, 200, R"({"token":"t"})", 200, kTwoPages,
       "error: the import service returned a ticket we cannot read: missing field `upload_url`", false},
      {"upload 413", "a.pdf", pdf, 200, "", 413, R"({"error":"file_too_large","max_bytes":5000000})",
       R"({"error_code":"file_too_large","file":"a.pdf","max_bytes":5000000,"ok":false})", true},
      {"upload 413 fraction", "a.pdf", pdf, 200, "", 413, R"({"error":"file_too_large","max_bytes":5.5})",
       R"({"error_code":"file_too_large","file":"a.pdf","ok":false})", true},
      {"upload 422 empty", "a.pdf", pdf, 200, "", 422, "",
       R"({"file":"a.pdf","refused":{"code":"unknown","message":"this PDF cannot be read as a form"}})", true},
      {"upload 422 code only", "a.pdf", pdf, 200, "", 422, R"({"refusal":{"code":"no_fields"}})",
       R"({"file":"a.pdf","refused":{"code":"no_fields","message":"this PDF cannot be read as a form"}})", true},
      {"200 null spec", "a.pdf", pdf, 200, "", 200, R"({"spec":null})",
       "error: the parse service returned a 200 with no spec in it", true},
      {"200 no pages", "a.pdf", pdf, 200, "", 200, R"({"spec":{"pages":[]}})",
       "error: the parse service returned a form with no pages", true},
      {"200 not json", "a.pdf", pdf, 200, "", 200, "<html>", "error: the parse service returned a 200 that is not JSON",
       true},
      {"upload 500 no code", "a.pdf", pdf, 200, "", 500, "oops",
       R"({"error_code":"service_unavailable","file":"a.pdf","ok":false})", true},
  };
  for (const auto& c : cases) {
    // Requests are counted per row, so those of the row before, including its second call, must be
    // gone first.
    web_.server().clear_requests();
    web_.answer_parse_ticket(
        c.ticket_status, c.ticket_body.empty() ? testing::FakeWebPlatform::ticket_for(web_.upload_url(), "upload-token")
                                               : c.ticket_body);
    web_.answer_parse_upload(c.upload_status, c.upload_body);
    const auto [ref, grant] = approved(c.name, c.content);
    const auto result = parse_pdf({ref, "s-1", grant}, sources());
    if (c.expected.starts_with("error: ")) {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error().kind(), AppError::Kind::Config) << c.label;
      // Only the start is compared, after cutting the 7 characters of "error: ", so the real text
      // may go on with further detail.
      EXPECT_TRUE(result.error().text().starts_with(c.expected.substr(7))) << c.label << ": " << result.error().text();
    } else {
      ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error().text();
      OrderedJson got = result.value();
      // A plan id cannot be written into the table in advance, so it is checked against the cache
      // and then removed before the whole result is compared.
      if (got.contains("plan_id")) {
        EXPECT_TRUE(plans_.get(got["plan_id"].get<std::string>()).has_value()) << c.label;
        got.erase("plan_id");
      }
      EXPECT_EQ(to_json_text(got), c.expected) << c.label;
    }
    const auto uploads = web_.parse_upload_requests();
    // An assertion that ends the test, because uploads[0] is read next. Rows refused for size,
    // signature or ticket must not have sent the file at all.
    ASSERT_EQ(uploads.size(), c.uploaded ? 1u : 0u) << c.label;
    if (c.uploaded) {
      EXPECT_EQ(uploads[0].header("Authorization"), "Bearer upload-token") << c.label;
      EXPECT_EQ(uploads[0].header("content-type"), "application/pdf") << c.label;
      EXPECT_EQ(uploads[0].body, c.content) << c.label;
      const auto tickets = web_.parse_ticket_requests();
      ASSERT_EQ(tickets.size(), 1u);
      // The ticket is asked for with the person's own token, while the upload above used only the
      // token that the ticket handed out.
      EXPECT_EQ(tickets[0].header("Authorization"), "Bearer person-token");
      const Json body = Json::parse(tickets[0].body);
      // The ticket request carries the label, so the file named with three spaces is announced as
      // "(unnamed)".
      EXPECT_EQ(body["file_name"], file_label(c.name)) << c.label;
      EXPECT_EQ(body["size_bytes"], c.content.size()) << c.label;
    }
    // The send was authorised, whatever came of it: a second call needs a new consent.
    const auto again = parse_pdf({ref, "s-1", grant}, sources());
    ASSERT_FALSE(again.has_value()) << c.label;
    // This holds even for the rows that are too large or not a PDF, so the consent is used up
    // before those checks, not when the upload succeeds.
    EXPECT_EQ(again.error().text(), "consent_already_used") << c.label;
    // Gives up this row's references before the next row writes and registers its file, often
    // under the same name a.pdf.
    refs_.lock().release_surface("parse-test");
  }
}

TEST_F(CloudParseTest, TheNameTravelsEncodedInTheHeaderAndPlainInTheTicket) {
  web_.answer_parse_ticket(200, testing::FakeWebPlatform::ticket_for(web_.upload_url(), "upload-token"));
  web_.answer_parse_upload(200, kTwoPages);
  const auto [ref, grant] = approved("Aufnahme Bögen.pdf", "%PDF-1.7");
  ASSERT_TRUE(parse_pdf({ref, "s-1", grant}, sources()).has_value());
  // The fake's HTTP library decodes %XX escapes in header values as it reads them, so the escapes
  // themselves are checked by form_urlencoded above; the "+" shows the space was form-encoded.
  EXPECT_EQ(web_.parse_upload_requests().at(0).header("x-file-name"), "Aufnahme+B\u00f6gen.pdf");
  const Json ticket = Json::parse(web_.parse_ticket_requests().at(0).body);
  // The whole object is compared, so an additional field in the ticket request would fail here.
  // The size is 8 because "%PDF-1.7" is written without a line end.
  EXPECT_EQ(ticket, (Json{{"file_name", "Aufnahme Bögen.pdf"}, {"size_bytes", 8}}));
}

TEST_F(CloudParseTest, TheUploadAddressMustBeSafeAndIsNeverShownWithItsQuery) {
  // The redirect target is on the same fake server, so following it would leave a recorded request
  // that the loop below can find.
  web_.answer_parse_upload_with(testing::FakeHttpServer::redirect(web_.server().url("/parse/elsewhere")));
  struct Case {
    std::string label;
    std::string upload_url;
    bool allow_loopback_http;
    std::string expected;
  };
  // An address refused by the rules and one that cannot be reached give the same opening text. The
  // last row does reach the server, and its redirect counts as a failure status without a code.
  const Case cases[] = {
      {"http refused", web_.upload_url(), false, "error: the parse service is unreachable"},
      {"http elsewhere refused", "http://localhost:1/parse/upload?sig=s3cr3t-signature", true,
       "error: the parse service is unreachable"},
      {"not a url", "not a url ?sig=s3cr3t-signature", true, "error: the parse service is unreachable"},
      {"unreachable https", "https://127.0.0.1:1/parse/upload?sig=s3cr3t-signature", true,
       "error: the parse service is unreachable"},
      {"redirect not followed", web_.upload_url(), true,
       R"({"error_code":"service_unavailable","file":"a.pdf","ok":false})"},
  };
  for (const auto& c : cases) {
    // Created anew for each row and before the call, so the checks at the end of the row read what
    // was logged while it ran.
    test::LogCapture log;
    web_.server().clear_requests();
    web_.answer_parse_ticket(200, testing::FakeWebPlatform::ticket_for(c.upload_url, "upload-token"));
    const auto [ref, grant] = approved("a.pdf", "%PDF-1.7");
    const auto result = parse_pdf({ref, "s-1", grant}, sources(c.allow_loopback_http));
    if (c.expected.starts_with("error: ")) {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_TRUE(result.error().text().starts_with(c.expected.substr(7))) << c.label << ": " << result.error().text();
      // The query holds the signature that permits the upload, so it must stay out of the error
      // text as well as the log.
      EXPECT_EQ(result.error().text().find("s3cr3t"), std::string::npos) << c.label;
    } else {
      ASSERT_TRUE(result.has_value()) << c.label;
      EXPECT_EQ(to_json_text(result.value()), c.expected) << c.label;
    }
    for (const auto& request : web_.server().requests()) EXPECT_NE(request.path, "/parse/elsewhere") << c.label;
    EXPECT_EQ(log.text().find("s3cr3t"), std::string::npos) << c.label;
    EXPECT_EQ(log.text().find("person-token"), std::string::npos) << c.label;
    EXPECT_EQ(log.text().find("upload-token"), std::string::npos) << c.label;
    refs_.lock().release_surface("parse-test");
  }
}

TEST_F(CloudParseTest, WhatCannotBeSentIsRefusedBeforeAnyRequest) {
  struct Case {
    std::string label;
    std::string ref;
    std::string session;
    std::string text;
  };
  // One grant serves all the rows, which works because a reference that cannot be resolved is
  // refused before the grant is used. Otherwise the later rows would answer consent_already_used.
  const auto [ref, grant] = approved("a.pdf", "%PDF-1.7");
  const Case cases[] = {
      {"unknown reference", "fr_0", "s-1", "file_not_approved"},
      {"another chat's reference", ref, "s-2", "file_not_approved"},
      {"stored pdf not found", "msg:m:0", "s-1", "file_not_approved"},
      {"malformed address", "msg:", "s-1", "file_not_approved"},
  };
  for (const auto& c : cases) {
    const auto result = parse_pdf({c.ref, c.session, grant}, sources());
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().text(), c.text) << c.label;
  }
  // Here the reference is good and only the grant id is unknown, which gives a different error
  // from the rows above.
  EXPECT_EQ(parse_pdf({ref, "s-1", "cg_0"}, sources()).error().text(), "consent_missing");
  // Covers every call in this test: neither a ticket nor an upload may be asked for when the
  // reference or the consent fails.
  EXPECT_TRUE(web_.server().requests().empty());
}

} // namespace
} // namespace corvella::forms
