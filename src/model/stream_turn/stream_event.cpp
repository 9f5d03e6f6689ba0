#include "model/stream_turn/stream_event.hpp"

#include <limits>
#include <vector>

#include "util/json.hpp"

namespace corvella {

namespace {

// Builds the document with nlohmann's own DOM builder and notes, instead of refusing, every key that
// repeats within one object, by the object's path. Whether a repeat matters depends on the alternative
// that the event turns out to be: a listed member given twice refuses the event, a skipped one does not.
class NotingSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit NotingSax(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    frames_.push_back(Frame{child_path(), {}, false});
    return dom_.start_object(n);
  }
  bool key(string_t& k) {
    auto& keys = frames_.back().keys;
    for (const auto& seen : keys) {
      if (seen == k) {
        repeats_.push_back(frames_.back().path + '\n' + k);
        break;
      }
    }
    keys.push_back(k);
    last_key_ = k;
    return dom_.key(k);
  }
  bool end_object() {
    frames_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    frames_.push_back(Frame{child_path(), {}, true});
    return dom_.start_array(n);
  }
  bool end_array() {
    frames_.pop_back();
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    if (auto at = what.find("syntax error"); at != std::string::npos) what = what.substr(at);
    error = "malformed JSON: " + what + " (byte " + std::to_string(position == 0 ? 0 : position - 1) + ")";
    return false;
  }

  // True when `key` came more than once in the object at `path` ("" is the event itself).
  bool repeated(std::string_view path, std::string_view key) const {
    for (const auto& r : repeats_) {
      if (r.size() == path.size() + 1 + key.size() && r.compare(0, path.size(), path) == 0 && r[path.size()] == '\n' &&
          r.compare(path.size() + 1, key.size(), key) == 0) {
        return true;
      }
    }
    return false;
  }

  std::optional<std::string> error;

 private:
  struct Frame {
    std::string path;
    std::vector<std::string> keys;
    bool is_array;
  };

  std::string child_path() const {
    if (frames_.empty()) return {};
    const Frame& parent = frames_.back();
    // Objects inside arrays are never read by name, so they share one unreachable path.
    if (parent.is_array) return parent.path + "/[]";
    return parent.path + "/" + last_key_;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<Frame> frames_;
  std::vector<std::string> repeats_;
  std::string last_key_;
};

using Refusal = StreamEventRefusal;

Refusal refuse(std::string reason) {
  return Refusal{std::move(reason)};
}

// Reads the members of one object of the stream by name, with the presence rules of the format.
class ObjectReader {
 public:
  ObjectReader(const Json& object, const NotingSax& sax, std::string path, std::string what)
      : object_(object), sax_(sax), path_(std::move(path)), what_(std::move(what)) {}

  const std::string& path() const { return path_; }

  // The member's value, or null when it did not come; a listed member given twice is refused.
  Result<const Json*, Refusal> member(std::string_view name) const {
    if (sax_.repeated(path_, name)) return fail(refuse(what_ + ": duplicate field `" + std::string(name) + "`"));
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
    return std::optional<ObjectReader>{ObjectReader(*value, sax_, path_ + "/" + std::string(name), std::string(name))};
  }

  Refusal missing(std::string_view name) const { return refuse(what_ + ": missing field `" + std::string(name) + "`"); }
  Refusal wrong_type(std::string_view name, const char* expected, const Json& found) const {
    return refuse(what_ + "." + std::string(name) + ": expected " + expected + ", found " + json_type_name(found));
  }

 private:
  const Json& object_;
  const NotingSax& sax_;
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
  Json root;
  NotingSax sax(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(payload.data(), payload.data() + payload.size(), &sax);
  } catch (const std::exception& ex) {
    return fail(refuse(std::string("malformed JSON: ") + ex.what()));
  }
  if (!ok || sax.error) return fail(refuse(sax.error.value_or("malformed JSON")));
  if (!root.is_object()) return fail(refuse(std::string("expected an event object, found ") + json_type_name(root)));
  return read_event(ObjectReader(root, sax, "", "event"));
}

} // namespace corvella
