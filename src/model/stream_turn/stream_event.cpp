/*
 * Turns the payload of one data line into a typed StreamEvent. parse_stream_event parses the text
 * and checks that it is an object, read_event picks the alternative by its "type" member, and
 * read_content_block and read_delta do the same for the nested records. Errors travel up as
 * JsonError through TRY and become a StreamEventRefusal only at the end.
 */
#include "model/stream_turn/stream_event.hpp"

#include <limits>

#include "util/json.hpp"

namespace corvella {

namespace {

// Whether a repeated key matters depends on the alternative the event turns out to be: the reader
// refuses a member given twice only when it reads that member, so skipped members may repeat.

// Event indexes and token counts: unsigned 32-bit integers.
Result<std::uint32_t, JsonError> read_u32(const Json& value) {
  // Takes only integers without a sign or fraction: -1 and 1.0 are refused here, while 4294967296
  // passes this test and fails the range check below.
  if (!value.is_number_unsigned()) {
    return fail(JsonError{std::string("expected an unsigned 32-bit integer, found ") + json_type_name(value), {}});
  }
  const auto v = value.get<std::uint64_t>();
  if (v > std::numeric_limits<std::uint32_t>::max()) {
    return fail(JsonError{"number " + std::to_string(v) + " out of range", {}});
  }
  return static_cast<std::uint32_t>(v);
}

Result<std::string, JsonError> read_tag(const RecordReader& reader) {
  return reader.required<std::string>("type");
}

// An unknown block type gives Other and does not refuse the event, but the "type" member itself
// must be there and be a string.
Result<ContentBlockInfo, JsonError> read_content_block(const RecordReader& reader) {
  auto tag = TRY(read_tag(reader));
  if (tag == "text") return ContentBlockInfo{ContentBlockInfo::Text{TRY(reader.required<std::string>("text"))}};
  if (tag == "tool_use") {
    ContentBlockInfo::ToolUse use;
    use.id = TRY(reader.required<std::string>("id"));
    use.name = TRY(reader.required<std::string>("name"));
    return ContentBlockInfo{std::move(use)};
  }
  if (tag == "tool_result") {
    ContentBlockInfo::ToolResult result;
    result.tool_use_id = TRY(reader.required<std::string>("tool_use_id"));
    // A content that came must be a text; null is no text either.
    if (auto content = TRY(reader.if_present<std::string>("content"))) result.content = std::move(*content);
    return ContentBlockInfo{std::move(result)};
  }
  return ContentBlockInfo{ContentBlockInfo::Other{}};
}

// Stricter than read_content_block: an unknown delta type is an error, since DeltaContent has no
// alternative to hold it.
Result<DeltaContent, JsonError> read_delta(const RecordReader& reader) {
  auto tag = TRY(read_tag(reader));
  if (tag == "text_delta") return DeltaContent{DeltaContent::TextDelta{TRY(reader.required<std::string>("text"))}};
  if (tag == "input_json_delta") {
    return DeltaContent{DeltaContent::InputJsonDelta{TRY(reader.required<std::string>("partial_json"))}};
  }
  return fail(reader.error("unknown variant `" + tag + "`, expected `text_delta` or `input_json_delta`"));
}

// Members are read in a fixed order and the first failure ends the reading, so a bad `index` is
// reported before a bad nested record.
Result<StreamEvent, JsonError> read_event(const RecordReader& event) {
  auto tag = TRY(read_tag(event));
  if (tag == "message_start") return StreamEvent{StreamEvent::MessageStart{}};
  if (tag == "content_block_start") {
    StreamEvent::ContentBlockStart start;
    start.index = TRY(event.required("index", &read_u32));
    start.content_block = TRY(read_content_block(TRY(event.record("content_block", "content_block"))));
    return StreamEvent{std::move(start)};
  }
  if (tag == "content_block_delta") {
    StreamEvent::ContentBlockDelta delta;
    delta.index = TRY(event.required("index", &read_u32));
    delta.delta = TRY(read_delta(TRY(event.record("delta", "delta"))));
    return StreamEvent{std::move(delta)};
  }
  if (tag == "content_block_stop")
    return StreamEvent{StreamEvent::ContentBlockStop{TRY(event.required("index", &read_u32))}};
  if (tag == "message_delta") {
    StreamEvent::MessageDelta delta;
    const auto usage = TRY(event.record("usage", "usage"));
    delta.usage.output_tokens = TRY(usage.required("output_tokens", &read_u32));
    // Both `delta` and its `stop_reason` may be absent. The event then still delivers its token
    // count, and the accumulator keeps the stop reason it had.
    const auto info = TRY(event.optional_record("delta", "delta", true));
    if (info) delta.delta = MessageDeltaInfo{TRY(info->optional<std::string>("stop_reason"))};
    return StreamEvent{std::move(delta)};
  }
  if (tag == "error") {
    const auto error = TRY(event.record("error", "error"));
    return StreamEvent{StreamEvent::Error{StreamError{TRY(error.optional<std::string>("message"))}}};
  }
  // Only the tag has been read for these events, so their other members cannot cause a refusal.
  return StreamEvent{StreamEvent::Other{}};
}

} // namespace

Result<StreamEvent, StreamEventRefusal> parse_stream_event(std::string_view payload) {
  auto parsed = parse_json_noting_repeats(payload);
  if (!parsed) {
    const JsonError& error = parsed.error();
    std::string reason = "malformed JSON: " + error.message;
    if (error.position) reason += " (byte " + std::to_string(*error.position) + ")";
    return fail(StreamEventRefusal{std::move(reason)});
  }
  const Json& root = parsed->value;
  if (!root.is_object()) {
    return fail(StreamEventRefusal{std::string("expected an event object, found ") + json_type_name(root)});
  }
  // The lambda gives TRY a function that returns JsonError; the enclosing function returns a
  // different error type, so the conversion is made once, after the call.
  auto read = [&]() -> Result<StreamEvent, JsonError> {
    const auto event = TRY(RecordReader::object(root, "event"));
    return read_event(event.noting_repeats(parsed->repeats, ""));
  }();
  if (!read) return fail(StreamEventRefusal{std::move(read).error().message});
  return std::move(read).value();
}

} // namespace corvella
