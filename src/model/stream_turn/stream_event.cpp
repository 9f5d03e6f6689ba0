#include "model/stream_turn/stream_event.hpp"

#include <limits>

#include "util/json.hpp"

namespace corvella {

namespace {

using Refusal = StreamEventRefusal;

Refusal refuse(std::string reason) {
  return Refusal{std::move(reason)};
}

// Reads the members of one object of the stream by name, with the presence rules of the format.
// Whether a repeated key matters depends on the alternative the event turns out to be: a listed member
// given twice refuses the event, a skipped one does not.
class ObjectReader {
 public:
  ObjectReader(const Json& object, const RepeatedKeys& repeats, std::string path, std::string what)
      : object_(object), repeats_(repeats), path_(std::move(path)), what_(std::move(what)) {}

  const std::string& path() const { return path_; }

  // The member's value, or null when it did not come; a listed member given twice is refused.
  Result<const Json*, Refusal> member(std::string_view name) const {
    if (repeats_.contains(path_, name)) return fail(refuse(what_ + ": duplicate field `" + std::string(name) + "`"));
    auto it = object_.find(name);
    if (it == object_.end()) return static_cast<const Json*>(nullptr);
    return &*it;
  }

  Result<std::string, Refusal> required_string(std::string_view name) const {
    const Json* value = TRY(member(name));
    if (value == nullptr) return fail(missing(name));
    if (!value->is_string()) return fail(wrong_type(name, "a string", *value));
    return value->get<std::string>();
  }

  Result<std::optional<std::string>, Refusal> optional_string(std::string_view name) const {
    const Json* value = TRY(member(name));
    if (value == nullptr || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return fail(wrong_type(name, "a string", *value));
    return std::optional<std::string>{value->get<std::string>()};
  }

  Result<std::uint32_t, Refusal> required_u32(std::string_view name) const {
    const Json* value = TRY(member(name));
    if (value == nullptr) return fail(missing(name));
    if (!value->is_number_unsigned()) return fail(wrong_type(name, "an unsigned 32-bit integer", *value));
    auto v = value->get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) {
      return fail(refuse(what_ + "." + std::string(name) + ": number " + std::to_string(v) + " out of range"));
    }
    return static_cast<std::uint32_t>(v);
  }

  // A member of record type: an object (or, where `nullable`, null = absent).
  Result<std::optional<ObjectReader>, Refusal> record(std::string_view name, bool required, bool nullable) const {
    const Json* value = TRY(member(name));
    if (value == nullptr || (nullable && value->is_null())) {
      if (required) return fail(missing(name));
      return std::optional<ObjectReader>{};
    }
    if (!value->is_object()) return fail(wrong_type(name, "an object", *value));
    return std::optional<ObjectReader>{
        ObjectReader(*value, repeats_, path_ + "/" + std::string(name), std::string(name))};
  }

  Refusal missing(std::string_view name) const { return refuse(what_ + ": missing field `" + std::string(name) + "`"); }
  Refusal wrong_type(std::string_view name, const char* expected, const Json& found) const {
    return refuse(what_ + "." + std::string(name) + ": expected " + expected + ", found " + json_type_name(found));
  }

 private:
  const Json& object_;
  const RepeatedKeys& repeats_;
  std::string path_;
  std::string what_;
};

Result<std::string, Refusal> read_tag(const ObjectReader& reader) {
  return reader.required_string("type");
}

Result<ContentBlockInfo, Refusal> read_content_block(const ObjectReader& reader) {
  auto tag = TRY(read_tag(reader));
  if (tag == "text") return ContentBlockInfo{ContentBlockInfo::Text{TRY(reader.required_string("text"))}};
  if (tag == "tool_use") {
    ContentBlockInfo::ToolUse use;
    use.id = TRY(reader.required_string("id"));
    use.name = TRY(reader.required_string("name"));
    return ContentBlockInfo{std::move(use)};
  }
  if (tag == "tool_result") {
    ContentBlockInfo::ToolResult result;
    result.tool_use_id = TRY(reader.required_string("tool_use_id"));
    const Json* content = TRY(reader.member("content"));
    if (content != nullptr) {
      if (!content->is_string()) return fail(reader.wrong_type("content", "a string", *content));
      result.content = content->get<std::string>();
    }
    return ContentBlockInfo{std::move(result)};
  }
  return ContentBlockInfo{ContentBlockInfo::Other{}};
}

Result<DeltaContent, Refusal> read_delta(const ObjectReader& reader) {
  auto tag = TRY(read_tag(reader));
  if (tag == "text_delta") return DeltaContent{DeltaContent::TextDelta{TRY(reader.required_string("text"))}};
  if (tag == "input_json_delta") {
    return DeltaContent{DeltaContent::InputJsonDelta{TRY(reader.required_string("partial_json"))}};
  }
  return fail(refuse("delta: unknown variant `" + tag + "`, expected `text_delta` or `input_json_delta`"));
}

Result<StreamEvent, Refusal> read_event(const ObjectReader& event) {
  auto tag = TRY(read_tag(event));
  if (tag == "message_start") return StreamEvent{StreamEvent::MessageStart{}};
  if (tag == "content_block_start") {
    StreamEvent::ContentBlockStart start;
    start.index = TRY(event.required_u32("index"));
    auto block = TRY(event.record("content_block", true, false));
    start.content_block = TRY(read_content_block(*block));
    return StreamEvent{std::move(start)};
  }
  if (tag == "content_block_delta") {
    StreamEvent::ContentBlockDelta delta;
    delta.index = TRY(event.required_u32("index"));
    auto inner = TRY(event.record("delta", true, false));
    delta.delta = TRY(read_delta(*inner));
    return StreamEvent{std::move(delta)};
  }
  if (tag == "content_block_stop") return StreamEvent{StreamEvent::ContentBlockStop{TRY(event.required_u32("index"))}};
  if (tag == "message_delta") {
    StreamEvent::MessageDelta delta;
    auto usage = TRY(event.record("usage", true, false));
    delta.usage.output_tokens = TRY(usage->required_u32("output_tokens"));
    auto info = TRY(event.record("delta", false, true));
    if (info) delta.delta = MessageDeltaInfo{TRY(info->optional_string("stop_reason"))};
    return StreamEvent{std::move(delta)};
  }
  if (tag == "error") {
    auto error = TRY(event.record("error", true, false));
    return StreamEvent{StreamEvent::Error{StreamError{TRY(error->optional_string("message"))}}};
  }
  return StreamEvent{StreamEvent::Other{}};
}

} // namespace

Result<StreamEvent, StreamEventRefusal> parse_stream_event(std::string_view payload) {
  auto parsed = parse_json_noting_repeats(payload);
  if (!parsed) {
    const JsonError& error = parsed.error();
    std::string reason = "malformed JSON: " + error.message;
    if (error.position) reason += " (byte " + std::to_string(*error.position) + ")";
    return fail(refuse(std::move(reason)));
  }
  const Json& root = parsed->value;
  if (!root.is_object()) return fail(refuse(std::string("expected an event object, found ") + json_type_name(root)));
  return read_event(ObjectReader(root, parsed->repeats, "", "event"));
}

} // namespace corvella
