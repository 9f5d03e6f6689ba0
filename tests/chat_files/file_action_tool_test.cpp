// The file-action tool over a chat history kept by the fake backend: which stored PDFs it lists, and
// how it answers proposals.

#include <atomic>

#include <gtest/gtest.h>

#include "chat_files/file_action_tool.hpp"
#include "config/credentials.hpp"
#include "services/services_support.hpp"
#include "support/log_capture.hpp"
#include "util/encoding.hpp"

namespace corvella::chat_files {
namespace {

using services_test::backend;

// Runs the file-action tool against chat rows served by the fake backend. The tool reads the chat
// through a signed-in store, turns the user's stored PDFs into msg: addresses, and matches these
// with the available actions; a proposal is then checked against the same addresses. Refusals come
// back as ordinary results with success set to false, so the tests compare exact texts. The rows
// and the access token have to be in place before a chat is read, which SetUp takes care of.
const std::string kNeedsIds = "A proposal needs an action id and at least one file id from file_action_list.";

// Produces the two stored shapes: a document keeps its base64 under source.data, an image under
// image.base64. Any type other than "document" gives the image shape.
Json pdf_block(const std::string& type, const std::string& base64, std::optional<std::string> title = std::nullopt) {
  Json block = type == "document"
                   ? Json{{"type", "document"}, {"source", Json{{"media_type", "application/pdf"}, {"data", base64}}}}
                   : Json{{"type", "image"}, {"image", Json{{"media_type", "application/pdf"}, {"base64", base64}}}};
  // The key is left out entirely without a title, which is how the tool's fallback name gets
  // tested.
  if (title) block["title"] = *title;
  return block;
}

// The second is padded to two digits, so 3 becomes 10:00:03Z; values from 0 to 59 give a valid
// time.
Json message(const std::string& id, const std::string& session, const std::string& role, Json content, int second) {
  return Json{{"id", id},
              {"session_id", session},
              {"role", role},
              {"content", std::move(content)},
              {"created_at", fmt::format("2026-12-18T10:00:{:02}Z", second)}};
}

class FileActionToolTest : public services_test::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    backend().set_max_rows(0);
    // Only message M should ever be listed for chat-1: A comes from the assistant, N has a string
    // where an array of blocks is expected, and O belongs to another chat.
    backend().set_rows(
        "chat_messages",
        {message("M", "chat-1", "user",
                 Json::array({Json{{"type", "text"}, {"text", "Bitte importieren"}}, pdf_block("image", "AAAAAA=="),
                              pdf_block("document", base64_encode("%PDF-1.7 form"), "Anmeldung.pdf")}),
                 1),
         message("A", "chat-1", "assistant", Json::array({pdf_block("document", base64_encode("%PDF-x"))}), 2),
         message("N", "chat-1", "user", Json("not an array"), 3),
         message("O", "chat-2", "user", Json::array({pdf_block("image", base64_encode("%PDF-other"))}), 4)});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // token.
    ASSERT_TRUE(set_supabase_access_token(backend().issue_token("u-1", "u-1@example.test")));
  }

  engine::ToolResult in_chat(std::string_view operation, Json input, std::string chat = "chat-1") {
    auto result = tool_.execute_in_chat(operation, std::move(input), std::move(chat));
    // This checks that the call itself worked. A refused proposal passes here too and shows only
    // in the result's success field.
    EXPECT_TRUE(result) << result.error();
    return result ? result.value() : engine::ToolResult{};
  }

  FileRefTable table_;
  std::atomic<bool> ready_{true};
  // Declared after table_ and ready_, which it uses. Members are constructed before SetUp runs, so
  // the tool exists before the rows and the access token do.
  FileActionTool tool_{history::ChatStore(signed_in_access()), table_, [this] { return ready_.load(); }};
};

TEST_F(FileActionToolTest, ListsThePersonsStoredPdfsWithTheActionsThatApply) {
  const auto listed = in_chat("list", Json::object());
  EXPECT_TRUE(listed.success);
  EXPECT_FALSE(listed.data);
  // The number in an address counts PDFs and not blocks: the text block comes first in M, yet the
  // first PDF is msg:M:0. It has no title and becomes "Dokument 1.pdf". "AAAAAA==" decodes to 4
  // bytes that do not start like a PDF, so the declared media type decides; "%PDF-1.7 form" has 13
  // bytes.
  EXPECT_EQ(listed.content,
            R"({"actions":[{"id":"vireon.import_forms","integration":"vireon","label_key":)"
            R"("localActions.fileActions.vireon.import_forms","ref_ids_applicable":["msg:M:0","msg:M:1"]}],)"
            R"("files":[{"bytes":4,"name":"Dokument 1.pdf","ref_id":"msg:M:0"},)"
            R"({"bytes":13,"name":"Anmeldung.pdf","ref_id":"msg:M:1"}]})");

  // Readiness affects only the actions; the files are still listed.
  ready_ = false;
  const auto without_integration = in_chat("list", Json::object());
  EXPECT_TRUE(without_integration.success);
  EXPECT_NE(without_integration.content.find(R"({"actions":[],"files":[{"bytes":4)"), std::string::npos);
}

TEST_F(FileActionToolTest, WithoutAChatOrFilesTheAnswerSaysSo) {
  // Pins the length of the text, so a rewording that changes its size fails here even though the
  // other checks use the constant itself.
  EXPECT_EQ(kNoFilesText.size(), 233u);
  const std::string no_chat_list = tool_.execute("list", Json::object()).value().content;
  EXPECT_EQ(no_chat_list, kNoFilesText);
  // This route passes no chat, so msg:M:0 cannot be matched to a stored file. The proposal is left
  // without ids and gets the same refusal as one that named none.
  auto approved =
      tool_.execute_approved("propose", Json{{"action_id", "vireon.import_forms"}, {"ref_ids", {"msg:M:0"}}},
                             engine::WriteExpectation{"1", "h", "d"});
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved.value(), (engine::ToolResult{false, kNeedsIds, std::nullopt}));
  EXPECT_EQ(in_chat("list", Json::object(), "chat-empty").content, kNoFilesText);

  // A chat that cannot be loaded is a chat without files, with a warning.
  test::LogCapture log;
  backend().script("GET", "/rest/v1/chat_messages", {testing::FakeAnswer{500, "{}", "application/json", {}}});
  const auto failed = in_chat("list", Json::object());
  // The model sees a successful answer with the usual text; the failed query shows only in the
  // log.
  EXPECT_EQ(failed, (engine::ToolResult{true, std::string(kNoFilesText), std::nullopt}));
  EXPECT_NE(log.text().find("[STORED-PDF] could not list this chat's stored PDFs: Supabase error: Query failed"),
            std::string::npos);
}

TEST_F(FileActionToolTest, ProposalsAreCheckedAndAnsweredNeverRun) {
  struct Case {
    std::string operation;
    Json input;
    bool ready;
    bool success;
    std::string content;
  };
  // Starts with the closing quote, so each case puts an opening quote and the action id in front
  // of it.
  const std::string not_available =
      "' is not available for those files. Call file_action_list and propose only an action it offers.";
  // In the first case the number 7 and the other chat's msg:O:0 are dropped, while the repeated
  // msg:M:1 stays twice. If no id survives, the refusal asks for ids. An action id of blanks
  // counts as missing, but " vireon.import_forms " is neither trimmed nor matched, and is quoted
  // back with its blanks. Operation names are case-sensitive.
  const Case cases[] = {
      {"propose", Json{{"action_id", "vireon.import_forms"}, {"ref_ids", {"msg:M:1", 7, "msg:O:0", "msg:M:1"}}}, true,
       true,
       R"({"action_id":"vireon.import_forms","integration":"vireon","label_key":)"
       R"("localActions.fileActions.vireon.import_forms","note":"Proposed to the person. They decide; nothing has )"
       R"(been sent.","proposed":true,"ref_ids":["msg:M:1","msg:M:1"]})"},
      {"propose", Json{{"action_id", "vireon.import_forms"}, {"ref_ids", {"msg:O:0"}}}, true, false, kNeedsIds},
      {"propose", Json{{"action_id", "vireon.import_forms"}, {"ref_ids", {1, 2}}}, true, false, kNeedsIds},
      {"propose", Json{{"action_id", "  "}, {"ref_ids", {"msg:M:0"}}}, true, false, kNeedsIds},
      {"propose", Json{{"ref_ids", {"msg:M:0"}}}, true, false, kNeedsIds},
      {"propose", Json{{"action_id", " vireon.import_forms "}, {"ref_ids", {"msg:M:0"}}}, true, false,
       "' vireon.import_forms" + std::string(" ") + not_available},
      {"propose", Json{{"action_id", "vireon.import_forms"}, {"ref_ids", {"msg:M:0"}}}, false, false,
       "'vireon.import_forms" + not_available},
      {"List", Json::object(), true, false, "'List' is not something this tool does. It offers list and propose."},
  };
  for (const auto& c : cases) {
    // Set afresh for each case, since the tool asks for readiness during the call.
    ready_ = c.ready;
    const auto result = in_chat(c.operation, c.input);
    EXPECT_EQ(result.success, c.success) << c.input.dump();
    EXPECT_EQ(result.content, c.content) << c.input.dump();
    EXPECT_FALSE(result.data);
  }
  // Proposals work on addresses of stored messages and leave the table of dropped files untouched.
  EXPECT_EQ(table_.lock().size(), 0u) << "nothing is staged";
}

TEST_F(FileActionToolTest, IntroducesItselfAndReportsItsHealth) {
  EXPECT_EQ(tool_.name(), "file_action");
  const auto definitions = tool_.get_definitions();
  ASSERT_EQ(definitions.size(), 2u);
  // The definitions' names are the tool's name joined with the operation, while execution takes
  // the bare "list" and "propose".
  EXPECT_EQ(definitions[0].name, "file_action_list");
  EXPECT_EQ(to_json_text(definitions[0].input_schema),
            R"({"additionalProperties":false,"properties":{},"type":"object"})");
  EXPECT_EQ(definitions[1].name, "file_action_propose");
  EXPECT_EQ(to_json_text(definitions[1].input_schema),
            R"({"additionalProperties":false,"properties":{"action_id":{"description":"An id from file_action_list.",)"
            R"("type":"string"},"ref_ids":{"description":"Which dropped files, by the ids file_action_list gave.",)"
            R"("items":{"type":"string"},"type":"array"}},"required":["action_id","ref_ids"],"type":"object"})");
  EXPECT_EQ(tool_.health_check().value(), engine::HealthStatus::connected());
  ready_ = false;
  // A missing connector is a health status with a hint, not an error, so value() is valid in both
  // states.
  EXPECT_EQ(tool_.health_check().value(), engine::HealthStatus::needs_configuration(
                                              {"an enabled, configured connector that contributes a file action"}));
}

} // namespace
} // namespace corvella::chat_files
