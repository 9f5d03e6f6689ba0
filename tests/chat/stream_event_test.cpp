/*
 * Checks the parser that turns one JSON payload of the model's stream into a typed event. One
 * table pairs accepted payloads with the exact event expected, another lists payloads that must be
 * refused whole. Together they draw the line between what is tolerated, such as unknown event
 * types and extra members, and what is not, such as a missing, repeated or mistyped field that the
 * event needs. The last tests look at repeated members that are skipped and at the wording of the
 * reasons.
 */
#include <gtest/gtest.h>

#include "model/stream_turn/stream_event.hpp"

namespace corvella {
namespace {

using E = StreamEvent;

// Shortens the nested braces: the event wraps a block start, which wraps the block's info, which
// wraps the text.
StreamEvent text_start(std::uint32_t index, std::string text) {
  return {E::ContentBlockStart{index, {ContentBlockInfo::Text{std::move(text)}}}};
}

// The whole event is compared, so a field that is read wrongly fails the case even when the kind
// is right.
struct Accepted {
  const char* payload;
  StreamEvent event;
};

// The body of message_start is not looked at, so a string or repeated keys in it do no harm. Event
// types that are not known, or differ in case, become Other along with whatever they hold. A
// tool_use start keeps id and name but not its input, and a tool_result without content gets an
// empty string. For message_delta, a null or absent delta gives no info at all, while a delta
// object without a stop reason gives info with an empty reason.
TEST(ParseStreamEvent, ReadsTheTable) {
  const Accepted cases[] = {
      {R"({"type":"message_start","message":{"id":"m","usage":{"input_tokens":3}}})", {E::MessageStart{}}},
      {R"({"type":"message_start","message":"not an object"})", {E::MessageStart{}}},
      {R"({"type":"message_start","message":{"a":1,"a":2}})", {E::MessageStart{}}},
      {R"({"type":"ping"})", {E::Other{}}},
      {R"({"type":"message_stop"})", {E::Other{}}},
      {R"({"type":"Message_Start"})", {E::Other{}}},
      {R"({"type":"brand_new","x":[1,{"y":null}],"x":2})", {E::Other{}}},
      {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})", text_start(0, "")},
      {R"({"index":4294967295,"content_block":{"text":"a","type":"text"},"type":"content_block_start"})",
       text_start(4294967295u, "a")},
      {R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"q","input":{"k":1}}})",
       {E::ContentBlockStart{1, {ContentBlockInfo::ToolUse{"t1", "q"}}}}},
      {R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_result","tool_use_id":"t1"}})",
       {E::ContentBlockStart{2, {ContentBlockInfo::ToolResult{"t1", ""}}}}},
      {R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_result","tool_use_id":"t1","content":"ok"}})",
       {E::ContentBlockStart{2, {ContentBlockInfo::ToolResult{"t1", "ok"}}}}},
      {R"({"type":"content_block_start","index":3,"content_block":{"type":"thinking","thinking":""}})",
       {E::ContentBlockStart{3, {ContentBlockInfo::Other{}}}}},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"H\u00e4"}})",
       {E::ContentBlockDelta{0, {DeltaContent::TextDelta{"Hä"}}}}},
      {R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a"}})",
       {E::ContentBlockDelta{1, {DeltaContent::InputJsonDelta{"{\"a"}}}}},
      {R"({"type":"content_block_stop","index":7})", {E::ContentBlockStop{7}}},
      {R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":12}})",
       {E::MessageDelta{{12}, MessageDeltaInfo{"end_turn"}}}},
      {R"({"type":"message_delta","delta":null,"usage":{"output_tokens":1}})", {E::MessageDelta{{1}, std::nullopt}}},
      {R"({"type":"message_delta","usage":{"output_tokens":1}})", {E::MessageDelta{{1}, std::nullopt}}},
      {R"({"type":"message_delta","delta":{"stop_sequence":"X"},"usage":{"output_tokens":1}})",
       {E::MessageDelta{{1}, MessageDeltaInfo{std::nullopt}}}},
      {R"({"type":"message_delta","delta":{"stop_reason":null},"usage":{"output_tokens":0,"input_tokens":9}})",
       {E::MessageDelta{{0}, MessageDeltaInfo{std::nullopt}}}},
      {R"({"type":"error","error":{}})", {E::Error{StreamError{std::nullopt}}}},
      {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       {E::Error{StreamError{"Overloaded"}}}},
      {" \t\r\n{\"type\":\"content_block_stop\",\"index\":0} \r\n", {E::ContentBlockStop{0}}},
  };
  for (const auto& c : cases) {
    auto event = parse_stream_event(c.payload);
    // The event is dereferenced on the next line, so a refusal must end the test here, with its
    // reason shown.
    ASSERT_TRUE(event) << c.payload << ": " << event.error().reason;
    EXPECT_EQ(*event, c.event) << c.payload;
  }
}

// A refusal covers the whole payload: no event comes out of the part that could be read.
TEST(ParseStreamEvent, RefusesWholeLines) {
  // An index must be written as a plain whole number from 0 to 4294967295: 1e2 is refused although
  // it equals 100, and 4294967296 is one too many. An unknown delta type is refused, although an
  // unknown block type at the start of a block is accepted as Other. The content of a tool_result
  // may be absent but not null or a list. message_delta can do without a delta but not without
  // usage and its output_tokens. Anything but whitespace after the object refuses it too.
  const char* cases[] = {
      "",
      "   ",
      "not json",
      R"("a string")",
      "42",
      "null",
      "true",
      R"([ "content_block_stop", 0 ])",
      R"({"index":0})",
      R"({"type":"ping","type":"ping"})",
      R"({"type":5})",
      R"({"type":"content_block_stop","index":0} x)",
      R"({"type":"content_block_stop","index":0}{})",
      R"({"type":"content_block_stop","index":-1})",
      R"({"type":"content_block_stop","index":1.5})",
      R"({"type":"content_block_stop","index":1e2})",
      R"({"type":"content_block_stop","index":4294967296})",
      R"({"type":"content_block_stop","index":"3"})",
      R"({"type":"content_block_stop","index":null})",
      R"({"type":"content_block_stop"})",
      R"({"type":"content_block_stop","index":1,"index":1})",
      R"({"type":"content_block_start","index":0})",
      R"({"type":"content_block_start","index":0,"content_block":"text"})",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})",
      R"({"type":"content_block_start","index":0,"content_block":{"text":"no tag"}})",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","type":"text","text":""}})",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":1}})",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t"}})",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_result","content":"x"}})",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_result","tool_use_id":"t","content":null}})",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_result","tool_use_id":"t","content":[{"type":"text","text":"x"}]}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta"}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a","text":"b"}})",
      R"({"type":"content_block_delta","index":0})",
      R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
      R"({"type":"message_delta","usage":{}})",
      R"({"type":"message_delta","usage":null})",
      R"({"type":"message_delta","usage":{"output_tokens":1},"delta":"end_turn"})",
      R"({"type":"message_delta","usage":{"output_tokens":1},"delta":{"stop_reason":3}})",
      R"({"type":"message_delta","usage":{"output_tokens":1},"usage":{"output_tokens":2}})",
      R"({"type":"error"})",
      R"({"type":"error","error":"boom"})",
      R"({"type":"error","error":{"message":7}})",
  };
  for (const char* payload : cases) {
    auto event = parse_stream_event(payload);
    EXPECT_FALSE(event) << payload;
    // The error may be read only after a refusal; a payload accepted by mistake has already failed
    // the line above, and the loop goes on to the next.
    if (!event) {
      EXPECT_FALSE(event.error().reason.empty());
    }
  }
}

// Repetition is an error only for fields the parser uses. Here extra and junk appear twice with
// values of different types, at the top level and inside the delta, and the event is read as if
// they were not there.
TEST(ParseStreamEvent, SkippedMembersMayRepeatAndHoldAnything) {
  auto event = parse_stream_event(
      R"({"type":"content_block_delta","extra":1,"extra":{"x":[1,2]},"index":2,"delta":{"type":"text_delta","text":"t","junk":null,"junk":3}})");
  ASSERT_TRUE(event) << event.error().reason;
  EXPECT_EQ(*event, (E{E::ContentBlockDelta{2, {DeltaContent::TextDelta{"t"}}}}));
}

TEST(ParseStreamEvent, ReasonsNameTheProblem) {
  // Takes the error without checking for one, so it is meant only for payloads that are refused.
  auto reason = [](const char* payload) { return parse_stream_event(payload).error().reason; };
  EXPECT_NE(reason(R"({"type":"content_block_stop"})").find("missing field `index`"), std::string::npos);
  EXPECT_NE(reason(R"({"type":"ping","type":"x"})").find("duplicate field `type`"), std::string::npos);
  // The reason names the delta types that would have been accepted, not just the unknown one.
  EXPECT_NE(reason(R"({"type":"content_block_delta","index":0,"delta":{"type":"x"}})").find("`text_delta`"),
            std::string::npos);
  // 4294967296 is 2^32, the first value that no longer fits the 32-bit index.
  EXPECT_NE(reason(R"({"type":"content_block_stop","index":4294967296})").find("out of range"), std::string::npos);
  // The text breaks off after the colon, so this is an error of the JSON itself and not of a
  // field.
  EXPECT_NE(reason("{\"type\":").find("byte"), std::string::npos);
}

} // namespace
} // namespace corvella
