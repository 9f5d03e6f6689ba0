// The knowledge-file command bodies: bytes from the byte path's raw body or from the contract's number
// list, a raw byte reply for the PDF, the saved path as the reply text.

#include <memory>
#include <string>

#include "commands/knowledge_files_commands.hpp"
#include "knowledge_files/knowledge_files_support.hpp"
#include "util/atomic_file.hpp"

namespace corvella::knowledge_files_test {
namespace {

using commands::ArgReader;
using commands::CommandContext;
using testing::FakeHttpServer;

class KnowledgeFileCommandsTest : public KnowledgeFilesTest {
 protected:
  // The lambda captures this, so the commands must not be used after the fixture is gone.
  commands::KnowledgeFileCommands commands_ = commands::make_knowledge_file_commands([this] { return services(); });

  // Builds a call as the byte path delivers it, with the body in raw_body. A plain CommandContext
  // stands for the ordinary JSON call, which has no raw bytes.
  static CommandContext byte_call(std::string body, HttpHeaders headers = {}) {
    CommandContext context;
    context.raw_body = std::make_shared<std::string>(std::move(body));
    context.headers = std::move(headers);
    return context;
  }
};

// The same three bytes go in both ways and must arrive alike.
TEST_F(KnowledgeFileCommandsTest, UploadTakesTheRawBodyOrTheNumberList) {
  const Json args = {{"fileName", "a.bin"}, {"fileType", "application/octet-stream"}, {"organizationId", "o1"}};
  // The length is given because the data starts with a zero byte; without it the string would end
  // up empty.
  ASSERT_TRUE(
      commands_.upload_file(byte_call(std::string("\x00\xff\x10", 3)), ArgReader("upload_knowledge_file", args)));
  Json listed = args;
  listed["fileData"] = {0, 255, 16};
  ASSERT_TRUE(commands_.upload_file(CommandContext{}, ArgReader("upload_knowledge_file", listed)));
  const auto uploads = web_.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].bytes, std::string("\x00\xff\x10", 3));
  EXPECT_EQ(uploads[1].bytes, std::string("\x00\xff\x10", 3));

  // Without bytes, or with a number outside a byte, the bridge's argument error; nothing is sent.
  listed["fileData"] = {0, 256};
  // 256 is one more than a byte can hold, so the list is refused as a whole and the valid 0 is not
  // sent.
  EXPECT_FALSE(commands_.upload_file(CommandContext{}, ArgReader("upload_knowledge_file", listed)));
  EXPECT_FALSE(commands_.upload_file(CommandContext{}, ArgReader("upload_knowledge_file", args)));
  EXPECT_EQ(web_.uploads().size(), 2u);
}

TEST_F(KnowledgeFileCommandsTest, PdfRepliesRawBytesAndSaveDownloadRepliesThePath) {
  // Six bytes with a zero in the middle: a reply handled as C text would be cut to four.
  web_.answer_pdf_with(FakeHttpServer::respond(200, std::string("%PDF\0x", 6), "application/pdf"));
  auto pdf = commands_.pdf(byte_call(R"({"title":"a"})"), ArgReader("knowledge_pdf", Json::object()));
  ASSERT_TRUE(pdf);
  ASSERT_TRUE(pdf.value().is_binary());
  EXPECT_EQ(std::string(pdf.value().get_binary().begin(), pdf.value().get_binary().end()), std::string("%PDF\0x", 6));
  // Without a raw body, the request text comes from the body argument and is forwarded as the
  // second request.
  ASSERT_TRUE(commands_.pdf(CommandContext{}, ArgReader("knowledge_pdf", Json{{"body", R"({"title":"b"})"}})));
  EXPECT_EQ(web_.pdf_requests().at(1).body, R"({"title":"b"})");

  HttpHeaders headers;
  headers.add("x-file-name", "Bericht");
  auto saved =
      commands_.save_download(byte_call("%PDF", headers), ArgReader("knowledge_save_download", Json::object()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved.value(), (downloads() / "Bericht.pdf").string());
  // Saving has no such fallback: a call without raw bytes is refused with a validation error.
  auto json_call = commands_.save_download(CommandContext{}, ArgReader("knowledge_save_download", Json::object()));
  ASSERT_FALSE(json_call);
  EXPECT_EQ(json_call.error().value, Json(error_body_text(AppError::validation("Expected the PDF as raw bytes"))));
}

} // namespace
} // namespace corvella::knowledge_files_test
