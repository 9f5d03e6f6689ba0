/*
 * Pins the JSON forms of messages and their content blocks, along with the small helpers around
 * them. Block tests read a JSON value and either write it back and compare the exact text, or look
 * for a telling part of the refusal. Message tests build values in code and check key order,
 * timestamps, ids and roles. Two output forms occur side by side: compact text with keys in
 * declared order, and a document value whose keys are sorted. The last tests cover the sentence
 * that describes attached files and the fallback for tool input that cannot be parsed.
 */
#include <gtest/gtest.h>

#include "model/message.hpp"
#include "model/model_settings.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace corvella {
namespace {

// A text that does not parse is recorded as a failure and yields a null value, so the caller can
// go on without reading an empty result.
Json parse(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// A block read from the text and written back: the compact text with keys in declared order.
struct RoundTrip {
  const char* input;
  const char* written;
};

// The tag may stand anywhere in the object, and keys that do not belong to the kind are dropped,
// even ones like id that another kind uses. Image data is not checked. Tool input may be any JSON
// value; as a document value it comes out with sorted keys, so z,a is written as a,z. The optional
// fields of a knowledge document are written as null when absent.
TEST(ContentBlockJson, ReadsAndWritesEveryKind) {
  const RoundTrip cases[] = {
      {R"({"type":"text","text":"Hallo ä"})", R"({"type":"text","text":"Hallo ä"})"},
      {R"({"text":"x","type":"text"})", R"({"type":"text","text":"x"})"},
      {R"({"type":"text","text":"plain","id":"dropped","input":{}})", R"({"type":"text","text":"plain"})"},
      {R"({"type":"image","image":{"media_type":"image/png","base64":"not-checked!","extra":1}})",
       R"({"type":"image","image":{"base64":"not-checked!","media_type":"image/png"}})"},
      {R"({"type":"tool_use","id":"t1","name":"vireon_query","input":{"z":1,"a":[true,null]}})",
       R"({"type":"tool_use","id":"t1","name":"vireon_query","input":{"a":[true,null],"z":1}})"},
      {R"({"type":"tool_use","id":"t2","name":"n","input":"just text"})",
       R"({"type":"tool_use","id":"t2","name":"n","input":"just text"})"},
      {R"({"type":"tool_result","tool_use_id":"t1","content":""})",
       R"({"type":"tool_result","tool_use_id":"t1","content":""})"},
      {R"({"type":"file_refs","refs":[]})", R"({"type":"file_refs","refs":[]})"},
      {R"({"type":"file_refs","refs":[{"name":"a.pdf","bytes":12,"ref_id":"r1"}]})",
       R"({"type":"file_refs","refs":[{"ref_id":"r1","name":"a.pdf","bytes":12}]})"},
      {R"({"type":"knowledge_document","id":"d1","title":"Preise"})",
       R"({"type":"knowledge_document","id":"d1","title":"Preise","contentPreview":null,"tags":null,"isShared":null,"organizationId":null})"},
      {R"({"type":"knowledge_document","id":"d1","title":"T","contentPreview":"p","tags":["a"],"isShared":false,"organizationId":null})",
       R"({"type":"knowledge_document","id":"d1","title":"T","contentPreview":"p","tags":["a"],"isShared":false,"organizationId":null})"},
  };
  for (const auto& c : cases) {
    auto block = ContentBlock::read(parse(c.input));
    // The block is dereferenced below, so a refusal has to end the test here.
    ASSERT_TRUE(block) << c.input << ": " << block.error().message;
    EXPECT_EQ(to_json_text_of(*block), c.written) << c.input;
    // The document-value form holds the same content (its keys sorted).
    EXPECT_EQ(to_json_value(*block), parse(c.written)) << c.input;
  }
}

// The reason is matched as a substring, so a case names only the part that matters and the rest of
// the message may change.
struct Refusal {
  const char* input;
  const char* reason_part;
};

// Kind names are case-sensitive and the tag must be a string. An unknown kind is refused with the
// list of known ones. A tool result takes only a string as content, not a list of blocks. Byte
// counts must be whole and not negative. An optional field may be absent, but one of the wrong
// type, such as isShared as a string, refuses the block.
TEST(ContentBlockJson, RefusesBadBlocks) {
  const Refusal cases[] = {
      {R"({"type":"text"})", "missing field `text`"},
      {R"({"text":"no tag"})", "missing field `type`"},
      {R"({"type":"video","url":"x"})",
       "unknown variant `video`, expected one of `text`, `image`, `tool_use`, `tool_result`, `file_refs`, "
       "`knowledge_document`"},
      {R"({"type":"TEXT","text":"x"})", "unknown variant `TEXT`"},
      {R"({"type":7,"text":"x"})", "invalid type"},
      {R"(["text","x"])", "expected internally tagged enum ContentBlock"},
      {R"("text")", "expected internally tagged enum ContentBlock"},
      {R"({"type":"tool_result","tool_use_id":"t","content":[{"type":"text","text":"x"}]})", "content"},
      {R"({"type":"tool_result","content":"x"})", "missing field `tool_use_id`"},
      {R"({"type":"tool_use","id":"t","name":"n"})", "missing field `input`"},
      {R"({"type":"file_refs","refs":[{"ref_id":"r","name":"n"}]})", "missing field `bytes`"},
      {R"({"type":"file_refs","refs":[{"ref_id":"r","name":"n","bytes":-1}]})", "bytes"},
      {R"({"type":"file_refs","refs":[{"ref_id":"r","name":"n","bytes":1.5}]})", "bytes"},
      {R"({"type":"file_refs","refs":{}})", "refs"},
      {R"({"type":"image","image":{"base64":"x"}})", "missing field `media_type`"},
      {R"({"type":"knowledge_document","id":"d"})", "missing field `title`"},
      {R"({"type":"knowledge_document","id":"d","title":"t","isShared":"yes"})", "isShared"},
  };
  for (const auto& c : cases) {
    auto block = ContentBlock::read(parse(c.input));
    ASSERT_FALSE(block) << c.input;
    EXPECT_NE(block.error().message.find(c.reason_part), std::string::npos)
        << c.input << " gave: " << block.error().message;
  }
}

TEST(ContentBlockJson, RepeatedKeysNeverReachTheReader) {
  // A repeated "type" or field is refused by the JSON reader itself.
  EXPECT_FALSE(parse_json(R"({"type":"text","type":"text","text":"x"})"));
  EXPECT_FALSE(parse_json(R"({"type":"text","text":"a","text":"b"})"));
}

// Elements 0 and 1 are good and element 2 lacks its text, so the error names [2], counting from
// zero, and the good ones are not returned.
TEST(ContentBlockJson, ListIsRefusedWholeByItsFirstBadElement) {
  auto list = read_content_blocks(
      parse(R"([{"type":"text","text":"a"},{"type":"text","text":"b"},{"type":"text"},{"type":"text","text":"d"}])"));
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().message.find("[2]"), std::string::npos) << list.error().message;
  // A single block is not taken as a list of one.
  EXPECT_FALSE(read_content_blocks(parse(R"({"type":"text","text":"a"})")));
  auto ok = read_content_blocks(parse(R"([{"type":"text","text":"a"},{"type":"file_refs","refs":[]}])"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
}

TEST(ContentBlockJson, FileRefSummaryListReadsByTheSameRules) {
  // The largest 64-bit unsigned value, 2^64 - 1, must survive exactly; passing through a double
  // would round it.
  auto refs = read_file_ref_summaries(parse(R"([{"ref_id":"r1","name":"a","bytes":18446744073709551615}])"));
  ASSERT_TRUE(refs);
  EXPECT_EQ(refs->at(0).bytes, 18446744073709551615ull);
  // The second element lacks name and bytes, which refuses the first one with it.
  EXPECT_FALSE(read_file_ref_summaries(parse(R"([{"ref_id":"r1","name":"a","bytes":1},{"ref_id":"r2"}])")));
}

// The fraction takes zero, three, six or nine digits, the fewest of these that hold the time
// exactly: 250 ms gives .250, and one microsecond more gives .250001. The last case adds a single
// nanosecond, so SystemTime has to be that fine.
TEST(MessageJson, WritesKeysInDeclaredOrderAndTimestampsWithShortestFraction) {
  Message message;
  message.id = "6f1c2a8e-0000-4000-8000-000000000001";
  message.role = Role::Assistant;
  message.content = {ContentBlock::text("hi"), ContentBlock::tool_use("t", "n", Json::object())};
  using namespace std::chrono;
  const SystemTime whole = SystemTime(seconds(1766000000));
  struct Case {
    SystemTime time;
    const char* text;
  };
  const Case cases[] = {
      {whole, "2025-12-17T19:33:20Z"},
      {whole + milliseconds(250), "2025-12-17T19:33:20.250Z"},
      {whole + microseconds(250001), "2025-12-17T19:33:20.250001Z"},
      {whole + nanoseconds(250000001), "2025-12-17T19:33:20.250000001Z"},
  };
  for (const auto& c : cases) {
    message.timestamp = c.time;
    EXPECT_EQ(
        to_json_text_of(message),
        std::string(
            R"({"id":"6f1c2a8e-0000-4000-8000-000000000001","role":"assistant","content":[{"type":"text","text":"hi"},{"type":"tool_use","id":"t","name":"n","input":{}}],"timestamp":")") +
            c.text + "\"}");
  }
  // As a document value the keys come out sorted.
  EXPECT_EQ(to_json_text(to_json_value(message)).substr(0, 12), R"({"content":[)");
}

// Roles are written in lower case in both JSON forms, whereas stop_reason_name gives the
// enumerator's own spelling, EndTurn, and not the end_turn of the stream.
TEST(MessageJson, RolesAndModelInfo) {
  EXPECT_EQ(to_json_text(to_json_value(Role::User)), "\"user\"");
  EXPECT_EQ(to_json_text(to_ordered_json(Role::System)), "\"system\"");
  models::ModelInfo info{"claude-sonnet-4", "Claude", true, true, false};
  EXPECT_EQ(
      to_json_text(info.to_json()),
      R"({"id":"claude-sonnet-4","display_name":"Claude","supports_vision":true,"available":true,"requires_api_key":false})");
  EXPECT_EQ(stop_reason_name(StopReason::EndTurn), "EndTurn");
  EXPECT_EQ(stop_reason_name(StopReason::StopSequence), "StopSequence");
}

TEST(MessageConstructors, FreshIdsAndExactContent) {
  // Taken before the messages are made, so that it is a lower bound for their timestamps.
  auto before = now_utc();
  Message a = Message::assistant({});
  Message b = Message::assistant({});
  EXPECT_TRUE(is_uuid(a.id));
  // 32 hex digits and 4 hyphens. The next check requires the digits in lower case.
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.id, to_lower_ascii(a.id));
  // Two messages with the same content still get ids of their own.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.role, Role::Assistant);
  EXPECT_TRUE(a.content.empty());
  EXPECT_GE(a.timestamp, before);
  // Empty content is written as an empty array; it is neither left out nor null.
  EXPECT_NE(to_json_text_of(a).find(R"("content":[])"), std::string::npos);

  // A tool result is sent in the user's role, and an empty result still makes its block.
  Message r = Message::tool_result("toolu_1", "");
  EXPECT_EQ(r.role, Role::User);
  ASSERT_EQ(r.content.size(), 1u);
  EXPECT_EQ(r.content[0], ContentBlock::tool_result("toolu_1", ""));
}

// Only the content is given, as a bare array without id, role or timestamp; a message without
// blocks gives an empty array, not null.
TEST(MessageContent, SupabaseContentIsTheBlockArray) {
  Message m = Message::assistant({ContentBlock::text("a"), ContentBlock::tool_result("t", "r")});
  EXPECT_EQ(to_supabase_content(m),
            parse(R"([{"type":"text","text":"a"},{"type":"tool_result","tool_use_id":"t","content":"r"}])"));
  EXPECT_EQ(to_supabase_content(Message::assistant({})), Json::array());
}

TEST(DescribeRefs, Templates) {
  // The ids and the size of 10 are filler: the expected sentences contain only the count and the
  // names.
  auto refs = [](std::vector<std::string> names) {
    std::vector<FileRefSummary> out;
    for (auto& n : names) out.push_back({"id-" + n, n, 10});
    return out;
  };
  EXPECT_EQ(describe_refs_for_model({}), "[files attached: none]");
  EXPECT_EQ(describe_refs_for_model(refs({"report.pdf"})), "[1 file(s) attached: report.pdf]");
  EXPECT_EQ(describe_refs_for_model(refs({"a", "b", "c", "d", "e"})), "[5 file(s) attached: a, b, c, d, e]");
  // At most five names are listed and the rest is counted: 6 - 5 = 1 here, and 12 - 5 = 7 below.
  EXPECT_EQ(describe_refs_for_model(refs({"a", "b", "c", "d", "e", "f"})),
            "[6 file(s) attached: a, b, c, d, e and 1 more]");
  EXPECT_EQ(describe_refs_for_model(refs({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"})),
            "[12 file(s) attached: a, b, c, d, e and 7 more]");
  // Names go in unescaped, so a comma or bracket in one looks like part of the sentence; the count
  // still says 1.
  EXPECT_EQ(describe_refs_for_model(refs({"x, y]"})), "[1 file(s) attached: x, y]]");
}

// Blank or unparseable text becomes an empty object, including text with something left over after
// a complete value. Valid JSON is kept whatever its type, so 42 and null pass through and are not
// replaced. In the last case the outer blanks include U+00A0, which JSON itself does not count as
// whitespace, so it has to be stripped before parsing.
TEST(ToolInput, OrEmpty) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {"", "{}"},
      {" \n\t ", "{}"},
      {R"({"a":)", "{}"},
      {R"({"a":1}x)", "{}"},
      {R"([1,2])", "[1,2]"},
      {"42", "42"},
      {R"("quoted")", R"("quoted")"},
      {"null", "null"},
      {" \n{\"a\":1}\u00a0 ", R"({"a":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_input_or_empty(c.text), parse(c.value)) << c.text;
}

} // namespace
} // namespace corvella
