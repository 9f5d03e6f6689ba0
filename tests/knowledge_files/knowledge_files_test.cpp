// The knowledge base's network file commands against the fake web platform: the PDF export with its
// request and answer limits, the file upload, the signed-link refresh and the download.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "knowledge_files/knowledge_files_support.hpp"
#include "support/log_capture.hpp"
#include "support/peak_memory.hpp"
#include "util/atomic_file.hpp"

namespace corvella::knowledge_files_test {
namespace {

using namespace std::chrono_literals;
using knowledge::FileUpload;
using testing::FakeHttpServer;

// Tests set an answer on the fixture's web platform, call a knowledge function with services(),
// and compare both the returned value or error and what the platform recorded. The record matters
// as much as the result: a refusal made before sending leaves its request count unchanged.
// GoogleTest builds a new fixture per test, so counts start from zero, while answers set inside
// one test replace each other in turn. Where the platform cannot play the part, a test changes its
// own copy of the services: to a raw socket that hangs up, a port nobody serves, or a platform
// inside a child process.
constexpr std::uint64_t kMiB = 1024 * 1024;

// A JSON object whose text is exactly `bytes` long.
std::string print_request_of(std::size_t bytes) {
  // The frame takes 24 + 2 bytes, so 524'288 gives 524'262 times 'x'. bytes must be at least 26,
  // or the unsigned subtraction wraps. The text has no blanks and nothing to escape, so writing it
  // again compactly with sorted keys keeps its length.
  const std::string head = R"({"title":"T","content":")";
  const std::string tail = R"("})";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

FakeHttpServer::Handler pdf_answer(int status, std::string body, std::string content_type) {
  return FakeHttpServer::respond(status, std::move(body), std::move(content_type));
}

// ---- PDF export ----

TEST_F(KnowledgeFilesTest, PrintRequestOfExactlyTheLimitIsSentAndOneByteMoreIsNot) {
  web_.answer_pdf_with(pdf_answer(200, "%PDF-1.7 body", "application/pdf"));
  // 524'288 bytes is 512 KiB, the largest request still accepted.
  auto sent = knowledge::knowledge_pdf(services(), print_request_of(524'288));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent.value(), "%PDF-1.7 body");
  ASSERT_EQ(web_.pdf_requests().size(), 1u);
  EXPECT_EQ(web_.pdf_requests()[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(web_.pdf_requests()[0].header("Content-Type"), "application/json");

  // The answer set above would still succeed, so the error can only come from the size check. The
  // count staying at 1 shows that the check runs before anything is sent.
  auto refused = knowledge::knowledge_pdf(services(), print_request_of(524'289));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::validation("the document is too large to print"));
  EXPECT_EQ(web_.pdf_requests().size(), 1u);
}

TEST_F(KnowledgeFilesTest, PrintRequestMustBeAnObjectAndIsSentCompactWithAscendingKeys) {
  // Valid JSON of another kind and JSON that breaks off get the same error, so a caller cannot
  // tell the two apart by it.
  for (const std::string text : {"[1,2]", "\"text\"", "{\"a\":", "null", "12"}) {
    EXPECT_EQ(knowledge::checked_body(text).error(), AppError::validation("a print request must be a JSON object"))
        << text;
  }
  web_.answer_pdf_with(pdf_answer(200, "%PDF", "application/pdf"));
  // Blanks around and inside the text go, and sorting reaches into nested objects: z, a becomes a,
  // z. "content" comes before "contentFormat" because a key that is a prefix of another sorts
  // first.
  ASSERT_TRUE(knowledge::knowledge_pdf(services(),
                                       "  {\"title\": \"B\", \"lang\": \"de\", \"content\": {\"z\": 1, "
                                       "\"a\": 2}, \"contentFormat\": \"html\"}\n "));
  EXPECT_EQ(web_.pdf_requests().at(0).body,
            R"({"content":{"a":2,"z":1},"contentFormat":"html","lang":"de","title":"B"})");
}

TEST_F(KnowledgeFilesTest, PdfUrlResolvesAgainstTheBase) {
  // The path is resolved as a relative reference, which replaces whatever follows the base's last
  // slash. So /app gives /api/knowledge/pdf, while /app/v2 loses only v2 and gives
  // /app/api/knowledge/pdf.
  const struct {
    std::string base;
    std::string url;
  } cases[] = {
      {"https://web.example.com", "https://web.example.com/api/knowledge/pdf"},
      {"https://web.example.com/app", "https://web.example.com/api/knowledge/pdf"},
      {"https://web.example.com/app/v2", "https://web.example.com/app/api/knowledge/pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(knowledge::pdf_url(c.base).value(), c.url) << c.base;
  EXPECT_EQ(knowledge::pdf_url("not a url").error(), AppError::config("the web server address is not a URL"));
}

TEST_F(KnowledgeFilesTest, PdfAnswersAreJudgedByStatusTypeAndSize) {
  using Body = FakeHttpServer::GeneratedBody;
  const AppError no_pdf = AppError::network("the server answered without a PDF");
  const AppError too_large = AppError::network("the PDF is larger than accepted");
  // The status is judged before the type: the 500 answer is HTML too, yet it reports its status
  // and not a missing PDF. The type is compared without regard to case or parameters. The size
  // limit is 26'214'400 bytes (25 MiB), and both oversize rows go one byte past it: one says so in
  // its head, the other announces no length, so the excess shows only while the body is being
  // read.
  const struct {
    std::string name;
    FakeHttpServer::Handler answer;
    std::optional<AppError> error; // none: accepted
  } cases[] = {
      {"pdf with charset", pdf_answer(200, "%PDF", "application/pdf; charset=binary"), std::nullopt},
      {"capitals", pdf_answer(200, "%PDF", "APPLICATION/PDF"), std::nullopt},
      {"empty accepted body", pdf_answer(200, "", "application/pdf"), std::nullopt},
      {"500 with html", pdf_answer(500, "<html>oops</html>", "text/html"), AppError::document_http(500)},
      {"no content type", pdf_answer(200, "%PDF", ""), no_pdf},
      {"declared 26,214,401",
       web_.server().generated(200, Body{.length = 26'214'401, .hold_body = true}, "application/pdf",
                               /*announce_length=*/true),
       too_large},
      {"chunked oversize",
       web_.server().generated(200, Body{.length = 26'214'401, .unit = "%PDF"}, "application/pdf",
                               /*announce_length=*/false),
       too_large},
  };
  for (const auto& c : cases) {
    web_.answer_pdf_with(c.answer);
    // A steady clock, because a change of the system time must not alter the measured span.
    const auto started = std::chrono::steady_clock::now();
    auto answer = knowledge::knowledge_pdf(services(), R"({"title":"x"})");
    if (!c.error) {
      EXPECT_TRUE(answer) << c.name << ": " << answer.error();
    } else {
      // ASSERT ends the whole test here, since reading the error of an accepted answer below would
      // make no sense; the rows after it are then not run.
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), *c.error) << c.name;
    }
    // A declared oversize is refused from its head: the held-back body is never waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name;
  }
}

TEST_F(KnowledgeFilesTest, PdfLogLineNamesStatusLengthAndTime) {
  // Milliseconds are cut, not rounded: 87'999'999 ns is 87.999999 ms and prints as 87. A missing
  // status reads "no answer", and a missing length drops its whole "bytes" part, so 503 without a
  // length is followed directly by the time.
  EXPECT_EQ(knowledge::request_log_line(200, 1234, 87'999'999ns), "[KNOWLEDGE_PDF] -> 200 1234 bytes 87 ms");
  EXPECT_EQ(knowledge::request_log_line(std::nullopt, std::nullopt, 70s), "[KNOWLEDGE_PDF] -> no answer 70000 ms");
  EXPECT_EQ(knowledge::request_log_line(503, std::nullopt, 0ns), "[KNOWLEDGE_PDF] -> 503 0 ms");
}

// ---- Upload ----

TEST_F(KnowledgeFilesTest, UploadSendsTheFileAndTheOrganisationAndAnswersTheDocument) {
  // The length 13 has to be given: built from the literal alone, the string would end at the NUL
  // after "%PDF". The NUL and the byte 0xff, which is never valid UTF-8, show that the content
  // travels as raw bytes.
  const std::string bytes = std::string("%PDF\0\xff binary", 13);
  auto reply =
      knowledge::upload_knowledge_file(services(), FileUpload{bytes, "Bericht.pdf", "application/pdf", "org-1"});
  ASSERT_TRUE(reply) << reply.error();
  const auto uploads = web_.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& upload = uploads[0];
  EXPECT_EQ(upload.bytes, bytes);
  EXPECT_EQ(upload.file_name, "Bericht.pdf");
  EXPECT_EQ(upload.content_type, "application/pdf");
  EXPECT_EQ(upload.organization_id, "org-1");
  // Comparing the dumped text of an ordered_json also fixes the order of the keys, which a
  // comparison of plain json objects would not notice.
  EXPECT_EQ(reply.value().to_json().dump(),
            nlohmann::ordered_json({{"success", true},
                                    {"document",
                                     {{"id", "doc-1"},
                                      {"title", "Bericht.pdf"},
                                      {"fileType", "application/pdf"},
                                      {"originalFileUrl", web_.storage_link("doc-1")}}}})
                .dump());
}

TEST_F(KnowledgeFilesTest, UploadKeepsTheRawFileNameWithoutAddingAHeader) {
  // Were the name written raw, its CR LF would end the part's header and the next line would rename the
  // part, so the fake would find no "file" part at all.
  const std::string name = "Q1 \"final\"\r\nContent-Disposition: form-data; name=\"hijack\"\r\nX: y.pdf";
  auto reply = knowledge::upload_knowledge_file(services(), FileUpload{"bytes", name, "application/pdf", "org-1"});
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(web_.uploads().size(), 1u);
  // The name comes back with its quotes and line breaks, so whatever escaping the sender applies
  // must be undone by the reader without loss.
  EXPECT_EQ(web_.uploads()[0].file_name, name);
  EXPECT_EQ(web_.uploads()[0].content_type, "application/pdf");
  // Exactly two parts, the file first: a name that broke out of its header would show up here as a
  // renamed or missing part.
  EXPECT_EQ(web_.uploads()[0].part_names, (std::vector<std::string>{"file", "organizationId"}));
}

TEST_F(KnowledgeFilesTest, UploadRefusalsAndAnswers) {
  // A refusal by status is a reply with success false, not an AppError, and its error is the
  // body's raw text: JSON in it is quoted as a string and not taken apart. An accepted answer
  // without an entry is a plain success. Once the entry key is there, even as null, its fields
  // must be strings; a file_type of 7 counts as missing.
  const struct {
    std::string name;
    FakeHttpServer::Handler answer;
    std::string reply; // the reply's JSON text, or
    std::optional<AppError> error;
  } cases[] = {
      {"empty refusal", FakeHttpServer::respond(413, ""), R"({"success":false,"error":""})", std::nullopt},
      {"json refusal", FakeHttpServer::respond(400, R"({"error":"bad org"})", "application/json"),
       R"({"success":false,"error":"{\"error\":\"bad org\"}"})", std::nullopt},
      {"empty object", FakeHttpServer::respond(200, "{}", "application/json"), R"({"success":true})", std::nullopt},
      {"array", FakeHttpServer::respond(200, "[]", "application/json"), R"({"success":true})", std::nullopt},
      {"numeric file_type",
       FakeHttpServer::respond(200, R"({"entry":{"id":"d","title":"t","file_type":7,"original_file_url":"u"}})"), "",
       AppError::internal("Missing entry.file_type")},
      {"entry null", FakeHttpServer::respond(200, R"({"entry":null})"), "", AppError::internal("Missing entry.id")},
      {"no url", FakeHttpServer::respond(200, R"({"entry":{"id":"d","title":"t","file_type":"f"}})"), "",
       AppError::internal("Missing entry.original_file_url")},
  };
  for (const auto& c : cases) {
    web_.answer_upload_with(c.answer);
    auto reply = knowledge::upload_knowledge_file(services(), FileUpload{"x", "a.txt", "text/plain", "org-1"});
    if (c.error) {
      // The rows with an error leave reply unused, and the other rows have no error; this branch
      // decides which of the two columns is compared.
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error();
      EXPECT_EQ(reply.value().to_json().dump(), c.reply) << c.name;
    }
  }
}

TEST_F(KnowledgeFilesTest, UploadWithoutAUsableTypeOrTokenSendsNothing) {
  auto untyped = knowledge::upload_knowledge_file(services(), FileUpload{"x", "a", "", "org-1"});
  ASSERT_FALSE(untyped);
  EXPECT_EQ(untyped.error().kind(), AppError::Kind::Validation);
  // Only the start of the message is compared, so the detail after the colon may change without
  // breaking the test.
  EXPECT_TRUE(untyped.error().message().find("Invalid MIME type: ") != std::string::npos) << untyped.error();
  auto unsigned_in = knowledge::upload_knowledge_file(signed_out(), FileUpload{"x", "a", "text/plain", "org-1"});
  EXPECT_EQ(unsigned_in.error(), AppError::unauthorized());
  // Asked once after both calls, so it covers the refused type and the missing token together.
  EXPECT_TRUE(web_.requests_under("/api/knowledge/upload").empty());
}

// A web platform that takes the whole request and then drops the connection without an answer (a
// proxy or server restarting mid-call): the file may be stored, so the upload is not confirmed.
class DropsAfterTheRequest {
 public:
  // Listens on a loopback port picked by the system. The thread starts last, when fd_ and port_
  // are set, because serve() uses fd_ at once. A client that connects before accept4 is reached
  // waits in the listen queue.
  DropsAfterTheRequest() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing the struct leaves sin_port at 0, which makes bind choose a free port; getsockname
    // then writes the chosen one back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      // Thrown before the thread exists: unwinding destroys serving_, and destroying a std::thread
      // that is still joinable would terminate the program.
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    serving_ = std::thread([this] { serve(); });
  }
  // On Linux, shutting down the listening socket wakes an accept4 that is still waiting, so join
  // returns even if no client ever came.
  ~DropsAfterTheRequest() {
    ::shutdown(fd_, SHUT_RDWR);
    // Joined before the close, so the thread never works with a descriptor number that has been
    // closed and perhaps given to something else.
    serving_.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t received() const { return received_.load(); }

 private:
  // Serves one connection only, then ends. It reads up to the length the request's head declares
  // and closes without writing a byte.
  void serve() {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string request;
    char buffer[65536];
    // npos stands for "length not known yet" and, being the largest size, keeps the loop reading
    // until the head has arrived.
    std::size_t wanted = std::string::npos;
    // The request is read to its end because closing a TCP socket with unread data sends a reset,
    // which could hit the client while it is still sending. The case under test is a request that
    // went out completely.
    while (request.size() < wanted) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      const auto head_end = request.find("\r\n\r\n");
      if (wanted == std::string::npos && head_end != std::string::npos) {
        const auto length = request.find("Content-Length: ");
        // A match behind the end of the head would be body text and not a header. Without a
        // declared length there is no end to wait for, so reading stops here.
        if (length == std::string::npos || length > head_end) break;
        // 4 skips the blank line's CR LF CR LF, and 16 is the length of "Content-Length: "; stoul
        // stops at the CR after the digits. With the head ending at 200 and a length of 1000,
        // wanted is 1204.
        wanted = head_end + 4 + std::stoul(request.substr(length + 16));
      }
    }
    // Stored before the connection closes, so a caller that has seen it drop reads the final
    // count.
    received_ = request.size();
    ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  // Atomic because the serving thread writes it while the test's thread may read it.
  std::atomic<std::size_t> received_{0};
  std::thread serving_;
};

TEST_F(KnowledgeFilesTest, AnUploadWhoseWholeRequestWentOutWithoutAnAnswerIsNotConfirmed) {
  DropsAfterTheRequest dropping;
  auto s = services();
  s.web_base = dropping.base();
  // 256 KiB is four times the server's receive buffer, so the request cannot arrive in a single
  // read.
  const std::string bytes(256 * 1024, 'q');
  auto reply = knowledge::upload_knowledge_file(s, FileUpload{bytes, "Befund.pdf", "application/pdf", "org-1"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), AppError::Kind::Network);
  EXPECT_TRUE(reply.error().text().starts_with(knowledge::kUploadNotConfirmed)) << reply.error();
  // More than the file's 262'144 bytes, since the request's head and the multipart frame count
  // too. This proves that the file itself had gone out before the connection dropped.
  EXPECT_GT(dropping.received(), bytes.size());
  // Nothing reached the server: an ordinary failure.
  s.web_base = "http://127.0.0.1:1";
  // The same file against a port where the connection fails: the wording must differ, because here
  // the file cannot have been stored and a second try makes no duplicate.
  auto refused = knowledge::upload_knowledge_file(s, FileUpload{bytes, "Befund.pdf", "application/pdf", "org-1"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Upload request failed: ")) << refused.error();
}

// An answer that accepts the file and then breaks off in its body (cut by a proxy, or trickling past
// the limit on its body) comes after the file was stored: the upload is not confirmed, never failed, and
// the file was stored once.
TEST_F(KnowledgeFilesTest, AnUploadWhoseAcceptingAnswerBreaksOffInItsBodyIsNotConfirmed) {
  const std::string answer =
      R"({"entry":{"id":"doc-1","title":"Befund.pdf","file_type":"application/pdf","original_file_url":"u"}})";
  std::vector<std::size_t> every_byte;
  // Cutting at 1 up to size - 1 leaves pieces of one byte each. The answer's 99 bytes, sent 50 ms
  // apart, need about 4.9 s.
  for (std::size_t at = 1; at < answer.size(); ++at) every_byte.push_back(at);
  auto s = services();
  // About a tenth of the time the slow answer needs, so that row must run into this limit.
  s.upload_answer_body_timeout = 500ms;
  const struct {
    std::string name;
    FakeHttpServer::Handler handler;
    std::string cause;
  } cases[] = {
      {"cut mid-body", web_.server().cut(200, answer, "application/json", answer.size() / 2),
       "transfer closed with " + std::to_string(answer.size() - answer.size() / 2) + " bytes remaining"},
      {"a byte every 50 ms",
       web_.server().pieces(FakeHttpServer::split_at(answer, every_byte), "application/json", false, 50ms),
       "the answer's body did not arrive whole within 500 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web_.answer_stored_uploads_with(c.handler);
    // Counted anew per row, since the upload of the row before is still recorded.
    const std::size_t stored = web_.uploads().size();
    auto reply = knowledge::upload_knowledge_file(s, FileUpload{"%PDF-1.7", "Befund.pdf", "application/pdf", "org-1"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), AppError::Kind::Network);
    EXPECT_TRUE(reply.error().text().starts_with(knowledge::kUploadNotConfirmed)) << reply.error();
    EXPECT_NE(reply.error().text().find(c.cause), std::string::npos) << reply.error();
    // Exactly one more: the file was stored although the call reports an error, and the call did
    // not send it again by itself.
    EXPECT_EQ(web_.uploads().size(), stored + 1);
  }
}

// ---- Signed links ----

TEST_F(KnowledgeFilesTest, RefreshAnswersTheLinkAndRefusesAnythingButAnInteger) {
  web_.put_stored_file({"doc-9", "a.pdf", "bytes"});
  auto fresh = knowledge::refresh_signed_url(services(), "doc-9");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh.value().to_json().dump(),
            nlohmann::ordered_json({{"url", web_.storage_link("doc-9")}, {"expiresAt", 1'893'456'000}}).dump());

  // expiresAt must be a JSON integer that fits a signed 64-bit number: 1.5 and "17" are not
  // integers, and 9223372036854775808 is 2^63, one more than fits. The value is not compared with
  // the clock, so -5 passes.
  const struct {
    std::string body;
    std::optional<AppError> error;
  } cases[] = {
      {R"({"url":"u","expiresAt":1.5})", AppError::internal("Missing expiresAt in response")},
      {R"({"url":"u","expiresAt":"17"})", AppError::internal("Missing expiresAt in response")},
      {R"({"url":"u","expiresAt":9223372036854775808})", AppError::internal("Missing expiresAt in response")},
      {R"({"expiresAt":1})", AppError::internal("Missing url in response")},
      {R"({"url":"u","expiresAt":-5})", std::nullopt},
  };
  for (const auto& c : cases) {
    web_.answer_refresh_url_with(FakeHttpServer::respond(200, c.body, "application/json"));
    auto answer = knowledge::refresh_signed_url(services(), "doc-9");
    if (c.error) {
      EXPECT_EQ(answer.error(), *c.error) << c.body;
    } else {
      ASSERT_TRUE(answer) << c.body;
      // Fixed at -5 because just one row is accepted; another accepted row would need a column of
      // its own for the value.
      EXPECT_EQ(answer.value().expires_at, -5);
    }
  }
  web_.answer_refresh_url_with(FakeHttpServer::respond(404, "gone"));
  // The body of a refused refresh becomes part of the error text.
  EXPECT_EQ(knowledge::refresh_signed_url(services(), "doc-9").error(),
            AppError::network("Failed to refresh URL: gone"));
}

TEST_F(KnowledgeFilesTest, RefreshOrDownloadSignedOutSendsNothing) {
  EXPECT_EQ(knowledge::refresh_signed_url(signed_out(), "doc-1").error(), AppError::unauthorized());
  EXPECT_EQ(knowledge::download_knowledge_file(signed_out(), "doc-1").error(), AppError::unauthorized());
  // The shorter prefix covers the refresh and the download path in one check.
  EXPECT_TRUE(web_.requests_under("/api/knowledge").empty());
}

TEST_F(KnowledgeFilesTest, AStalledRefreshEndsAtTheLowSpeedLimit) {
  web_.answer_refresh_url_with(web_.server().stall());
  auto s = services();
  // Shortened for this test alone; services() returns a fresh copy, so other calls keep their
  // value.
  s.stall_timeout = 2s;
  const auto started = std::chrono::steady_clock::now();
  auto answer = knowledge::refresh_signed_url(s, "doc-1");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), AppError::Kind::Network);
  // The prefix appears twice because message() puts the kind's name in front of a text that
  // already begins with "Network error: ".
  EXPECT_TRUE(answer.error().message().starts_with("Network error: Network error: ")) << answer.error();
  // The lower bound shows that the call really waited for the limit and did not fail early for
  // another reason; the upper one leaves room for a busy machine.
  EXPECT_GE(elapsed, 2s);
  EXPECT_LT(elapsed, 10s);
}

// ---- Downloads ----

TEST_F(KnowledgeFilesTest, ThreeDownloadsOfOneNameMakeThreeFiles) {
  web_.put_stored_file({"doc-1", "name.ext", "one"});
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto path = knowledge::download_knowledge_file(services(), "doc-1");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path.value().parent_path(), downloads());
    names.push_back(path.value().filename().string());
    EXPECT_EQ(read_whole_file(path.value()).value(), "one");
  }
  // The first file keeps its plain name and counts as number one, so numbering starts at (2).
  EXPECT_EQ(names, (std::vector<std::string>{"name.ext", "name (2).ext", "name (3).ext"}));
  // The link carries its own grant, so the access token must not go along to the storage.
  for (const auto& request : web_.storage_requests()) EXPECT_EQ(request.header("Authorization"), "");
  // Exactly three entries also means that no temporary file was left beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads()), {}), 3);
}

TEST_F(KnowledgeFilesTest, ADownloadWhoseEveryNumberedNameIsTakenLeavesNothingBehind) {
  web_.put_stored_file({"doc-1", "name.ext", "new"});
  std::filesystem::create_directories(downloads());
  std::ofstream(downloads() / "name.ext") << "old";
  // Together with the plain name this makes 999 files, the last number being 999, so there is no
  // free name left to try.
  for (int n = 2; n <= 999; ++n) std::ofstream(downloads() / ("name (" + std::to_string(n) + ").ext")) << "old";
  auto failed = knowledge::download_knowledge_file(services(), "doc-1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            AppError::internal("Could not save file: every numbered name for this file is already taken"));
  // The partial file is gone, and every file that was there is untouched.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads()), {}), 999);
  EXPECT_EQ(read_whole_file(downloads() / "name (999).ext").value(), "old");
}

TEST_F(KnowledgeFilesTest, APdfRequestThatReachesNoServerSaysSo) {
  auto s = services();
  s.web_base = "http://127.0.0.1:1";
  // "{}" passes the check for an object, so the connection is the only thing that can fail.
  EXPECT_EQ(knowledge::knowledge_pdf(s, "{}").error(), AppError::network("the PDF request could not reach the server"));
}

TEST_F(KnowledgeFilesTest, DownloadNamesComeCleanedOrAsDocument) {
  // A stored file without a name is saved as "document". In "../x:y.txt" the slash and the colon
  // become dashes, giving "..-x-y.txt", and then the leading dots and dash go. The result is a
  // plain name inside the folder, not a path out of it.
  web_.put_stored_file({"doc-a", std::nullopt, "a"});
  web_.put_stored_file({"doc-b", "../x:y.txt", "b"});
  EXPECT_EQ(knowledge::download_knowledge_file(services(), "doc-a").value().filename(), "document");
  EXPECT_EQ(knowledge::download_knowledge_file(services(), "doc-b").value().filename(), "x-y.txt");
}

TEST_F(KnowledgeFilesTest, StorageErrorsNameTheLinkWithoutItsGrant) {
  web_.put_stored_file({"doc-1", "a.pdf", "bytes"});
  web_.answer_storage_with(FakeHttpServer::respond(404, "missing"));
  // Has to exist before the download starts, or lines logged during the call would be missed.
  test::LogCapture log;
  auto failed = knowledge::download_knowledge_file(services(), "doc-1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Network);
  const std::string text = failed.error().message();
  EXPECT_TRUE(text.starts_with("Network error: Storage error: ")) << text;
  // The path stays in the text so that the failing object can be found; the grant must appear
  // neither in the error nor in the log.
  EXPECT_NE(text.find("/storage/v1/object/sign/knowledge/doc-1"), std::string::npos) << text;
  EXPECT_EQ(text.find("sig-s3cr3t"), std::string::npos) << text;
  EXPECT_EQ(log.text().find("sig-s3cr3t"), std::string::npos);
  // Nothing of the refused answer landed in the folder.
  EXPECT_TRUE(!std::filesystem::exists(downloads()) || std::filesystem::is_empty(downloads()));
}

TEST_F(KnowledgeFilesTest, ALinkThatIsNoWebAddressIsNotFetched) {
  for (const std::string link : {"file:///etc/passwd", "ftp://host/file", "not a link"}) {
    // The link arrives in a well-formed answer with status 200, so only the check of its scheme
    // can refuse it.
    web_.answer_download_with(
        FakeHttpServer::respond(200, nlohmann::json({{"url", link}, {"filename", "p"}}).dump(), "application/json"));
    auto failed = knowledge::download_knowledge_file(services(), "doc-1");
    ASSERT_FALSE(failed) << link;
    EXPECT_EQ(failed.error(), AppError::network("Failed to fetch file: not an http or https link")) << link;
  }
  EXPECT_FALSE(std::filesystem::exists(downloads() / "p"));
}

TEST_F(KnowledgeFilesTest, DownloadAnswersThatAreNoLinkFail) {
  // The three steps in their order: the status, then the JSON, then the url field. The error is
  // compared by its start because the JSON row ends in a colon with room for a detail behind it.
  const struct {
    FakeHttpServer::Handler answer;
    std::string error;
  } cases[] = {
      {FakeHttpServer::respond(500, "boom"), "Network error: Download failed: boom"},
      {FakeHttpServer::respond(200, "not json"), "Internal error: Invalid JSON response: "},
      {FakeHttpServer::respond(200, R"({"filename":"a"})"), "Internal error: Missing url in response"},
  };
  for (const auto& c : cases) {
    web_.answer_download_with(c.answer);
    auto failed = knowledge::download_knowledge_file(services(), "doc-1");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with(c.error)) << failed.error();
  }
}

TEST_F(KnowledgeFilesTest, ATwoGibibyteDownloadIsHeldInAtMostOneMebibyte) {
  // Each download runs in a child of its own; the peak of a one-byte download is the baseline, so what
  // the big one adds is what the download holds.
  const auto download = [this](std::uint64_t length) {
    return test::run_in_child([this, length]() -> std::string {
      // The platform lives in the child as well, so its own memory is part of the baseline and of
      // the big run alike and cancels out.
      testing::FakeWebPlatform web;
      web.put_stored_file({"doc-big", "big.bin", ""});
      // The body is generated from a 4096-byte unit, 524'288 of them for 2 GiB, so the sending
      // side need not hold it in memory either. It replaces the stored file's own bytes.
      web.answer_storage_with(
          web.server().generated(200, FakeHttpServer::GeneratedBody{.length = length, .unit = std::string(4096, 'b')},
                                 "application/octet-stream", /*announce_length=*/true));
      auto s = services();
      s.web_base = web.base_url();
      auto path = knowledge::download_knowledge_file(s, "doc-big");
      // The returned text is the child's verdict: empty means success, and anything else comes
      // back as the failure checked below.
      if (!path) return path.error().message();
      const auto size = std::filesystem::file_size(path.value());
      // Removed at once, so that 2 GiB do not stay on the disk until TearDown.
      std::filesystem::remove(path.value());
      return size == length ? "" : "saved " + std::to_string(size) + " bytes";
    });
  };
  const auto baseline = download(1);
  ASSERT_EQ(baseline.failure, "");
  // 2048 MiB is 2^31 bytes, one more than a signed 32-bit number holds, so a length kept in such a
  // type would fail here too.
  const auto big = download(2048 * kMiB);
  ASSERT_EQ(big.failure, "");
  EXPECT_LE(big.peak_bytes, baseline.peak_bytes + kMiB)
      << "baseline " << baseline.peak_bytes / 1024 << " KiB, 2 GiB " << big.peak_bytes / 1024 << " KiB";
}

} // namespace
} // namespace corvella::knowledge_files_test
