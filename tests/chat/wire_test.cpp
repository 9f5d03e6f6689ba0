/*
 * Pins down the exact JSON text exchanged with the web API and sent to the window, without a
 * server. Conversations pass through format_messages and build_request, and event payloads through
 * their own conversions; each result is compared as a string, so key order and left-out keys count
 * as much as values. Wrapper objects keep a fixed key order, while free-form JSON such as tool
 * input and schemas comes out with sorted keys. The model's names and URLs, which are derived from
 * its settings, are checked here as well.
 */
#include <gtest/gtest.h>

#include "model/web_chat/web_chat_model.hpp"
#include "model/web_chat/wire.hpp"

namespace corvella {
namespace {

Message msg(Role role, std::vector<ContentBlock> content) {
  return Message::make(role, std::move(content));
}

// Only the media type varies between the image cases; the data is passed through to the wire
// unchanged.
ContentBlock image(std::string media_type) {
  return ContentBlock{ContentBlock::Image{ImageContent{"QUJD", std::move(media_type)}}};
}

// A kind of block with no wire form. The tests use it to show that it is dropped, and its message
// too if nothing else is left.
ContentBlock knowledge() {
  return ContentBlock{ContentBlock::KnowledgeDocument{"d1", "Preise", "p", std::nullopt, true, std::nullopt}};
}

// Goes through ordered JSON, because sorted keys would hide a wrong order in the wire types.
std::string wire_text(const std::vector<Message>& messages) {
  OrderedJson out = OrderedJson::array();
  for (const auto& m : format_messages(messages)) out.push_back(to_ordered_json(m));
  return to_json_text(out);
}

TEST(FormatMessages, ConvertsEveryBlockKind) {
  struct Case {
    ContentBlock block;
    const char* wire;
  };
  std::vector<FileRefSummary> seven;
  // Seven files exceed the five names that the text lists, so the rest is given as a count: 7 - 5
  // = "2 more".
  for (int i = 1; i <= 7; ++i) seven.push_back({"r" + std::to_string(i), "f" + std::to_string(i), 1});
  // The PDF check is case-sensitive: "application/pdf" becomes a document, "Application/PDF" an
  // image with its media type as given. Empty text is kept, and tool input may be any JSON value,
  // with object keys sorted, so z, a is sent as a, z.
  const Case cases[] = {
      {ContentBlock::text(""), R"({"type":"text","text":""})"},
      {image("application/pdf"),
       R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"QUJD"}})"},
      {image("Application/PDF"),
       R"({"type":"image","source":{"type":"base64","media_type":"Application/PDF","data":"QUJD"}})"},
      {image("image/png"), R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"QUJD"}})"},
      {ContentBlock::tool_use("t", "n", Json::object()), R"({"type":"tool_use","id":"t","name":"n","input":{}})"},
      {ContentBlock::tool_use("t", "n", "s"), R"({"type":"tool_use","id":"t","name":"n","input":"s"})"},
      {ContentBlock::tool_use("t", "n", Json{{"z", 1}, {"a", 2}}),
       R"({"type":"tool_use","id":"t","name":"n","input":{"a":2,"z":1}})"},
      {ContentBlock::tool_result("t", "r"), R"({"type":"tool_result","tool_use_id":"t","content":"r"})"},
      {ContentBlock{ContentBlock::FileRefs{}}, R"({"type":"text","text":"[files attached: none]"})"},
      {ContentBlock{ContentBlock::FileRefs{seven}},
       R"({"type":"text","text":"[7 file(s) attached: f1, f2, f3, f4, f5 and 2 more]"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire_text({msg(Role::User, {c.block})}), std::string(R"([{"role":"user","content":[)") + c.wire + "]}]");
  }
}

// Six messages go in and four come out. The system message is sent as a user message, the one
// holding only a knowledge document and the empty one vanish, and the mixed one keeps its text.
// The two neighbouring assistant messages are not merged.
TEST(FormatMessages, RolesAndDroppedMessages) {
  std::vector<Message> conversation = {
      msg(Role::System, {ContentBlock::text("s")}),
      msg(Role::User, {knowledge()}),
      msg(Role::Assistant, {ContentBlock::text("a")}),
      msg(Role::Assistant, {ContentBlock::text("b"), knowledge()}),
      msg(Role::User, {}),
      msg(Role::User, {ContentBlock::text("u")}),
  };
  EXPECT_EQ(
      wire_text(conversation),
      R"([{"role":"user","content":[{"type":"text","text":"s"}]},{"role":"assistant","content":[{"type":"text","text":"a"}]},)"
      R"({"role":"assistant","content":[{"type":"text","text":"b"}]},{"role":"user","content":[{"type":"text","text":"u"}]}])");
}

TEST(WebApiRequestJson, KeysAndOmissions) {
  // The token provider is empty, as building a request does not call it.
  WebChatModel model(WebChatSettings{"https://app.example.com/", {}});
  std::vector<Message> conversation = {msg(Role::User, {ContentBlock::text("Hallo")})};
  const std::string messages = R"({"messages":[{"role":"user","content":[{"type":"text","text":"Hallo"}]}])";

  EXPECT_EQ(to_json_text(model.build_request(conversation, {}, std::string("sess-1"))),
            messages + R"(,"max_tokens":4096,"session_id":"sess-1"})");
  // Without a session or tools the keys are missing altogether, not null or empty.
  EXPECT_EQ(to_json_text(model.build_request(conversation, {}, std::nullopt)), messages + R"(,"max_tokens":4096})");

  std::vector<ToolDefinition> tools = {
      {"vireon_query", "Runs a query", Json{{"type", "object"}, {"properties", {{"sql", {{"type", "string"}}}}}}},
      {"knowledge_search", "Searches", Json::object()},
  };
  // "tools" stands between "messages" and "max_tokens". Each tool keeps the order name,
  // description, input_schema, but inside the schema the keys are sorted, so "properties" precedes
  // "type".
  EXPECT_EQ(
      to_json_text(model.build_request(conversation, tools, std::nullopt)),
      messages +
          R"(,"tools":[{"name":"vireon_query","description":"Runs a query","input_schema":{"properties":{"sql":{"type":"string"}},"type":"object"}},)"
          R"({"name":"knowledge_search","description":"Searches","input_schema":{}}],"max_tokens":4096})");
}

TEST(WebChatModelIdentity, ConstantAndOffline) {
  WebChatModel model(WebChatSettings{"https://app.corvella.example:8443/base", {}});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(model.model_id(), "claude-sonnet-4");
    // Only the host of the base URL is shown, without scheme, port or path; the stream URL below
    // keeps all of them. The loop asks twice to show that the answers do not change between calls.
    EXPECT_EQ(model.display_name(), "Claude (via app.corvella.example)");
    EXPECT_TRUE(model.supports_vision());
  }
  EXPECT_EQ(model.chat_stream_url(), "https://app.corvella.example:8443/base/api/chat/stream");
  const AiModel& as_model = model;
  // any_cast needs the exact stored type, const included, and throws for any other.
  EXPECT_EQ(std::any_cast<const WebChatModel*>(as_model.as_any()), &model);
  EXPECT_EQ(web_api_error_text(500, "boom"), "Web API error (500 Internal Server Error): boom");
  // A code without a known reason phrase gets a placeholder, and an empty body leaves the trailing
  // space after the colon.
  EXPECT_EQ(web_api_error_text(599, ""), "Web API error (599 <unknown status code>): ");
}

} // namespace
} // namespace corvella

namespace corvella {
namespace {

// The id and the timestamp are set by hand so that the expected text is constant. 1766000000 s is
// 70400 s past midnight UTC, which gives 19:33:20.
TEST(StreamEventPayloads, KeysAsTheWindowReadsThem) {
  Message message;
  message.id = "00000000-0000-4000-8000-000000000000";
  message.role = Role::Assistant;
  message.content = {ContentBlock::text("a")};
  message.timestamp = SystemTime(std::chrono::seconds(1766000000));
  EXPECT_EQ(to_json_text(to_ordered_json(StreamStartPayload{"s"})), R"({"session_id":"s"})");
  EXPECT_EQ(to_json_text(to_ordered_json(StreamChunkPayload{"s", "ä"})), R"({"session_id":"s","text":"ä"})");
  EXPECT_EQ(to_json_text(to_ordered_json(StreamToolStartPayload{"s", "t", "n"})),
            R"({"session_id":"s","tool_id":"t","tool_name":"n"})");
  EXPECT_EQ(to_json_text(to_ordered_json(StreamToolEndPayload{"s", "t", "n", Json{{"b", 1}, {"a", 2}}})),
            R"({"session_id":"s","tool_id":"t","tool_name":"n","input":{"a":2,"b":1}})");
  EXPECT_EQ(
      to_json_text(to_ordered_json(StreamEndPayload{"s", message})),
      R"({"session_id":"s","message":{"id":"00000000-0000-4000-8000-000000000000","role":"assistant","content":[{"type":"text","text":"a"}],"timestamp":"2025-12-17T19:33:20Z"}})");
  // The same message as in stream-end, but with all keys sorted, so "message" comes before
  // "session_id" and "content" before "id". A reader has to go by key, not by position.
  EXPECT_EQ(
      to_json_text(message_added_payload(message, "s")),
      R"({"message":{"content":[{"text":"a","type":"text"}],"id":"00000000-0000-4000-8000-000000000000","role":"assistant","timestamp":"2025-12-17T19:33:20Z"},"session_id":"s"})");
}

} // namespace
} // namespace corvella
