// The file upload against a web platform that works long on a file it has fully received: the upload
// waits for its answer however long that work takes, because its only limits are on connecting and on
// bytes that stop moving while the file is sent. Runs 40 s; it has a label of its own.

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "knowledge_files/knowledge_files_support.hpp"

namespace corvella::knowledge_files_test {
namespace {

using namespace std::chrono_literals;
using knowledge::FileUpload;

TEST_F(KnowledgeFilesTest, AnUploadAnsweredFortySecondsAfterItsLastByteSucceeds) {
  const std::string bytes(2 * 1024 * 1024, 'p');
  web_.answer_uploads_after(40s);
  auto s = services();
  // Far shorter than the web platform's work: a limit that ran on after the last byte would end the call.
  s.upload_stall_timeout = 2s;
  const auto started = std::chrono::steady_clock::now();
  auto reply = knowledge::upload_knowledge_file(s, FileUpload{bytes, "Befund.pdf", "application/pdf", "org-1"});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply.value().success);
  ASSERT_TRUE(reply.value().document);
  EXPECT_EQ(reply.value().document->id, "doc-1");
  EXPECT_EQ(reply.value().document->title, "Befund.pdf");
  // One document: nothing was sent twice.
  ASSERT_EQ(web_.uploads().size(), 1u);
  EXPECT_EQ(web_.uploads()[0].bytes.size(), bytes.size());
  EXPECT_GE(took, 40s);
  fmt::print("upload of 2 MiB answered after the web platform's 40 s of work: {} ms\n",
             std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

} // namespace
} // namespace corvella::knowledge_files_test
