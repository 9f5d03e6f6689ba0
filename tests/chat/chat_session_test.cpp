/*
 * Checks how a chat session grows by user messages and how its parts turn into content blocks and
 * JSON. Each session test starts from the same fixed session and calls one of three ways of adding
 * a message: plain text, text with file contents, or text with references to files. These treat
 * blank text differently, and the tests pin that down. The remaining tests cover the block made
 * from a single attachment, the exact JSON text of a session, and which attachment JSON is
 * refused.
 */
#include <gtest/gtest.h>

#include "session/chat_session.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"

namespace corvella {
namespace {

// The time is fixed because JsonForm compares the whole text: 1766000000 seconds after the epoch
// is 2025-12-17T19:33:20Z. Being in the past, it also lets a test see updated_at move forward.
ChatSession session() {
  ChatSession s;
  s.id = "s1";
  s.title = "Titel";
  s.model_id = "claude-sonnet-4";
  s.created_at = SystemTime(std::chrono::seconds(1766000000));
  s.updated_at = s.created_at;
  return s;
}

// The size is whatever the caller states and is not derived from the base64 text, so a case can
// give any number and look for it in the attachment's description.
FileAttachment file(std::string name, std::string mime, std::string base64, std::uint64_t size = 5) {
  return FileAttachment{std::move(name), std::move(mime), size, std::move(base64)};
}

TEST(ChatSession, AddUserMessage) {
  auto s = session();
  s.add_user_message("");
  ASSERT_EQ(s.messages.size(), 1u);
  const Message& m = s.messages[0];
  EXPECT_TRUE(is_uuid(m.id));
  EXPECT_EQ(m.role, Role::User);
  // Empty text still makes a message with one empty text block here.
  EXPECT_EQ(m.content, std::vector<ContentBlock>{ContentBlock::text("")});
  EXPECT_GE(s.updated_at, m.timestamp);
}

TEST(ChatSession, AddUserMessageWithFiles) {
  auto s = session();
  s.add_user_message_with_files("", {file("a.png", "image/png", "iVBOR")});
  // With a file present, empty text adds no block of its own.
  const std::vector<ContentBlock> only_image = {ContentBlock{ContentBlock::Image{ImageContent{"iVBOR", "image/png"}}}};
  EXPECT_EQ(s.messages.back().content, only_image);
  // Image data goes into the block unchecked, even when it is not base64, and the files come
  // before the text.
  s.add_user_message_with_files("Schau", {file("a.png", "image/png", "@@not base64")});
  ASSERT_EQ(s.messages.back().content.size(), 2u);
  EXPECT_EQ(s.messages.back().content[0],
            (ContentBlock{ContentBlock::Image{ImageContent{"@@not base64", "image/png"}}}));
  EXPECT_EQ(s.messages.back().content[1], ContentBlock::text("Schau"));
  // Without files, blank text is kept as it is, while empty text leaves a message whose content is
  // empty. Both calls still append a message, hence four in the end.
  s.add_user_message_with_files("  ", {});
  EXPECT_EQ(s.messages.back().content, std::vector<ContentBlock>{ContentBlock::text("  ")});
  s.add_user_message_with_files("", {});
  EXPECT_TRUE(s.messages.back().content.empty());
  EXPECT_EQ(s.messages.size(), 4u);
}

TEST(ChatSession, FileBlocks) {
  struct Case {
    FileAttachment file;
    std::string text;
  };
  const std::string line = base64_encode("Grüße, Welt");
  // The first three files are written out between code fences, and an empty one keeps its fences.
  // The others become a one-line note with name, type and stated size: a type with a parameter or
  // in capitals is not matched, and the last three CSV files have a line break inside the base64,
  // missing padding, or bytes that are not UTF-8.
  const Case cases[] = {
      {file("n.txt", "text/plain", line), "[File: n.txt]\n```\nGrüße, Welt\n```"},
      {file("e.md", "text/markdown", ""), "[File: e.md]\n```\n\n```"},
      {file("d.json", "application/json", base64_encode("{}")), "[File: d.json]\n```\n{}\n```"},
      {file("c.txt", "text/plain; charset=utf-8", line, 11),
       "[Attached file: c.txt (text/plain; charset=utf-8, 11 bytes)]"},
      {file("u.txt", "TEXT/PLAIN", line, 11), "[Attached file: u.txt (TEXT/PLAIN, 11 bytes)]"},
      {file("s.svg", "image/svg+xml", line, 3), "[Attached file: s.svg (image/svg+xml, 3 bytes)]"},
      {file("z.zip", "application/zip", line, 9), "[Attached file: z.zip (application/zip, 9 bytes)]"},
      {file("b.csv", "text/csv", "YWJj\nZGVm", 6), "[Attached file: b.csv (text/csv, 6 bytes)]"},
      {file("p.csv", "text/csv", "YWI", 2), "[Attached file: p.csv (text/csv, 2 bytes)]"},
      {file("x.csv", "text/csv", base64_encode("\xff\xfe"), 2), "[Attached file: x.csv (text/csv, 2 bytes)]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attachment_block(c.file), ContentBlock::text(c.text)) << c.file.name;
  }
  // A PDF travels in an Image block too; only its media type tells it apart.
  EXPECT_EQ(attachment_block(file("d.pdf", "application/pdf", "JVBER")),
            (ContentBlock{ContentBlock::Image{ImageContent{"JVBER", "application/pdf"}}}));
}

TEST(ChatSession, AddUserMessageWithAttachments) {
  auto s = session();
  const auto before = s.updated_at;
  // Blank text without references adds nothing and leaves updated_at alone, unlike the two calls
  // tested above.
  s.add_user_message_with_attachments("  ", {});
  EXPECT_TRUE(s.messages.empty());
  EXPECT_EQ(s.updated_at, before);

  std::vector<FileRefSummary> refs = {{"r1", "a.pdf", 10}, {"r2", "b.txt", 20}};
  // Trimming only decides whether there is text at all; the block keeps the outer spaces.
  s.add_user_message_with_attachments("  Wort  ", refs);
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].content,
            (std::vector<ContentBlock>{ContentBlock::text("  Wort  "), ContentBlock{ContentBlock::FileRefs{refs}}}));
  EXPECT_GT(s.updated_at, before);
  // U+3000, the ideographic space, counts as blank, so only the references remain.
  EXPECT_EQ(user_content("\u3000", refs), (std::vector<ContentBlock>{ContentBlock{ContentBlock::FileRefs{refs}}}));
}

TEST(ChatSession, JsonForm) {
  auto s = session();
  EXPECT_EQ(
      to_json_text(to_ordered_json(s)),
      R"({"id":"s1","title":"Titel","model_id":"claude-sonnet-4","created_at":"2025-12-17T19:33:20Z",)"
      R"("updated_at":"2025-12-17T19:33:20Z","messages":[],"pending_files":[],"status":{"type":"active"},"import_summary":null})");
  EXPECT_EQ(to_json_text(to_ordered_json(SessionStatus{SessionStatus::Error{"x"}})),
            R"({"type":"error","message":"x"})");
  // Six different numbers make two swapped fields show up in the text.
  EXPECT_EQ(
      to_json_text(to_ordered_json(ImportSummary{1, 2, 3, 4, 5, 6})),
      R"({"terminarten_created":1,"terminarten_skipped":2,"ressourcen_created":3,"ressourcen_skipped":4,"todo_links_created":5,"todo_links_skipped":6})");
}

TEST(FileAttachmentJson, Reads) {
  // The unknown key x is ignored, and YWJj decodes to the three bytes abc.
  auto ok = read_json_text<FileAttachment>(R"({"name":"a","mime_type":"text/plain","size":3,"base64":"YWJj","x":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->decode_content(), std::optional<std::string>("abc"));
  // Refused in turn: a missing size, a negative size and a repeated name.
  EXPECT_FALSE(read_json_text<FileAttachment>(R"({"name":"a","mime_type":"t","base64":""})"));
  EXPECT_FALSE(read_json_text<FileAttachment>(R"({"name":"a","mime_type":"t","size":-1,"base64":""})"));
  EXPECT_FALSE(read_json_text<FileAttachment>(R"({"name":"a","name":"b","mime_type":"t","size":1,"base64":""})"));
}

} // namespace
} // namespace corvella
