/*
 * Turns messages and their content blocks into JSON and reads content blocks back. Writing goes
 * through two templates, write_message and write_block, instantiated for both JSON types, so the
 * ordered and sorted forms cannot drift apart in content. Reading goes the other way in two
 * stages: ContentBlock::read checks the tag against kBlockTags, then read_block_fields reads the
 * members that belong to that tag. The same table names a block when it is written, through
 * ContentBlock::tag.
 */
#include "model/message.hpp"

#include <array>
#include <unordered_map>

#include "util/random.hpp"
#include "util/text.hpp"

namespace corvella {

namespace {

// The order must match the alternatives of ContentBlock::Kind, because tag() uses the variant's
// index as the position here: a ToolUse has index 2 and so gets "tool_use". A new alternative
// needs its tag at the same place.
constexpr std::array<std::string_view, 6> kBlockTags = {"text",        "image",     "tool_use",
                                                        "tool_result", "file_refs", "knowledge_document"};

// The chat records are read with "missing field `text`" and "text: expected a string, found an integer".
Result<RecordReader, JsonError> fields_of(const Json& value, std::string_view expected) {
  return RecordReader::object(value, expected, Wording::Keyed);
}

// An absent value is written as null, so its key still appears in the output.
template <typename J>
J optional_value(const std::optional<std::string>& v) {
  return v ? J(*v) : J(nullptr);
}

// With OrderedJson the order of the assignments is the order of the keys in the text, so moving a
// line changes the written form. With Json the order has no effect.
template <typename J>
J write_block(const ContentBlock& block) {
  J out = J::object();
  out["type"] = std::string(block.tag());
  std::visit(
      [&out](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, ContentBlock::Text>) {
          out["text"] = kind.text;
        } else if constexpr (std::is_same_v<K, ContentBlock::Image>) {
          out["image"] = J(kind.image.to_json());
        } else if constexpr (std::is_same_v<K, ContentBlock::ToolUse>) {
          out["id"] = kind.id;
          out["name"] = kind.name;
          // `input` is already a Json value with sorted keys, so its own keys stay sorted even
          // inside the ordered form.
          out["input"] = J(kind.input);
        } else if constexpr (std::is_same_v<K, ContentBlock::ToolResult>) {
          out["tool_use_id"] = kind.tool_use_id;
          out["content"] = kind.content;
        } else if constexpr (std::is_same_v<K, ContentBlock::FileRefs>) {
          J refs = J::array();
          for (const auto& ref : kind.refs) refs.push_back(J(ref.to_json()));
          out["refs"] = std::move(refs);
        } else {
          // KnowledgeDocument is reached by elimination. Another alternative added to Kind would
          // land here too unless it gets its own branch above.
          out["id"] = kind.id;
          out["title"] = kind.title;
          out["contentPreview"] = optional_value<J>(kind.content_preview);
          out["tags"] = kind.tags ? J(*kind.tags) : J(nullptr);
          out["isShared"] = kind.is_shared ? J(*kind.is_shared) : J(nullptr);
          out["organizationId"] = optional_value<J>(kind.organization_id);
        }
      },
      block.kind);
  return out;
}

template <typename J>
J write_message(const Message& message) {
  J out = J::object();
  out["id"] = message.id;
  out["role"] = std::string(role_text(message.role));
  J content = J::array();
  for (const auto& block : message.content) content.push_back(write_block<J>(block));
  out["content"] = std::move(content);
  out["timestamp"] = rfc3339_utc(message.timestamp);
  // The key is written only for a stopped message; its absence means false.
  if (message.stopped) out["stopped"] = true;
  return out;
}

// Expects a tag that the caller has already found in kBlockTags. Each TRY returns the first error
// at once, so when several members are bad, the one read first is reported.
Result<ContentBlock, JsonError> read_block_fields(std::string_view tag, const RecordReader& r) {
  if (tag == "text") {
    return ContentBlock{ContentBlock::Text{TRY(r.required<std::string>("text"))}};
  }
  if (tag == "image") {
    return ContentBlock{ContentBlock::Image{TRY(r.required<ImageContent>("image"))}};
  }
  if (tag == "tool_use") {
    ContentBlock::ToolUse use;
    use.id = TRY(r.required<std::string>("id"));
    use.name = TRY(r.required<std::string>("name"));
    use.input = TRY(r.required<Json>("input"));
    return ContentBlock{std::move(use)};
  }
  if (tag == "tool_result") {
    ContentBlock::ToolResult result;
    result.tool_use_id = TRY(r.required<std::string>("tool_use_id"));
    result.content = TRY(r.required<std::string>("content"));
    return ContentBlock{std::move(result)};
  }
  if (tag == "file_refs") {
    return ContentBlock{ContentBlock::FileRefs{TRY(r.required<std::vector<FileRefSummary>>("refs"))}};
  }
  // Only "knowledge_document" should be left at this point, and the tag is not compared again. A
  // tag added to kBlockTags without a branch above would be read as a knowledge document.
  ContentBlock::KnowledgeDocument doc;
  doc.id = TRY(r.required<std::string>("id"));
  doc.title = TRY(r.required<std::string>("title"));
  doc.content_preview = TRY(r.optional<std::string>("contentPreview"));
  doc.tags = TRY(r.optional<std::vector<std::string>>("tags"));
  doc.is_shared = TRY(r.optional<bool>("isShared"));
  doc.organization_id = TRY(r.optional<std::string>("organizationId"));
  return ContentBlock{std::move(doc)};
}

} // namespace

std::string_view role_text(Role role) {
  switch (role) {
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
    case Role::System:
      return "system";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "user";
}

std::string_view stop_reason_name(StopReason reason) {
  switch (reason) {
    case StopReason::EndTurn:
      return "EndTurn";
    case StopReason::ToolUse:
      return "ToolUse";
    case StopReason::MaxTokens:
      return "MaxTokens";
    case StopReason::Cancelled:
      return "Cancelled";
    case StopReason::StopSequence:
      return "StopSequence";
  }
  return "EndTurn";
}

std::string_view ContentBlock::tag() const {
  return kBlockTags[kind.index()];
}

// The checks run from the outside in: an object, a `type` member, a string in it, a known tag, and
// only then the members of that kind. Each later step relies on the earlier ones; get_ref, for
// instance, needs the string check before it.
Result<ContentBlock, JsonError> ContentBlock::read(const Json& value) {
  const auto r = TRY(fields_of(value, "internally tagged enum ContentBlock"));
  const Json* type = r.find("type");
  if (type == nullptr) return fail(serde::missing_field("type"));
  if (!type->is_string()) {
    return fail(JsonError{"invalid type: " + std::string(json_type_name(*type)) + ", expected variant identifier", {}});
  }
  const auto& tag = type->get_ref<const std::string&>();
  bool known = false;
  for (auto candidate : kBlockTags) known = known || candidate == tag;
  if (!known) {
    // The list is built from kBlockTags, so the message follows the table: "expected one of
    // `text`, `image`, ..." and so on to the last tag.
    std::string expected = "one of ";
    for (std::size_t i = 0; i < kBlockTags.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += "`" + std::string(kBlockTags[i]) + "`";
    }
    return fail(JsonError{"unknown variant `" + tag + "`, expected " + expected, {}});
  }
  return read_block_fields(tag, r);
}

Result<std::vector<ContentBlock>, JsonError> read_content_blocks(const Json& value) {
  return read_json<std::vector<ContentBlock>>(value);
}

Result<std::vector<FileRefSummary>, JsonError> read_file_ref_summaries(const Json& value) {
  return read_json<std::vector<FileRefSummary>>(value);
}

// `stopped` keeps its default of false, so a caller that wants it set must do so afterwards.
Message Message::make(Role role, std::vector<ContentBlock> content) {
  Message message;
  message.id = uuid_v4();
  message.role = role;
  message.content = std::move(content);
  message.timestamp = now_utc();
  return message;
}

Message Message::assistant(std::vector<ContentBlock> content) {
  return make(Role::Assistant, std::move(content));
}

// The result travels under the user role because the model's message format has no role of its own
// for tool output.
Message Message::tool_result(std::string tool_use_id, std::string_view content) {
  std::vector<ContentBlock> blocks;
  blocks.push_back(ContentBlock::tool_result(std::move(tool_use_id), std::string(content)));
  return make(Role::User, std::move(blocks));
}

OrderedJson to_ordered_json(Role role) {
  return OrderedJson(std::string(role_text(role)));
}
OrderedJson to_ordered_json(const ImageContent& image) {
  return image.to_json();
}
OrderedJson to_ordered_json(const FileRefSummary& ref) {
  return ref.to_json();
}
OrderedJson to_ordered_json(const ContentBlock& block) {
  return write_block<OrderedJson>(block);
}
OrderedJson to_ordered_json(const Message& message) {
  return write_message<OrderedJson>(message);
}
Json to_json_value(Role role) {
  return Json(std::string(role_text(role)));
}
// The record is first written in declared order; the conversion to Json then sorts its keys.
Json to_json_value(const ImageContent& image) {
  return Json(image.to_json());
}
Json to_json_value(const FileRefSummary& ref) {
  return Json(ref.to_json());
}
Json to_json_value(const ContentBlock& block) {
  return write_block<Json>(block);
}
Json to_json_value(const Message& message) {
  return write_message<Json>(message);
}

// One block that throws costs the whole array, not just that block: the catch returns a new empty
// array, never a partly filled one.
Json to_supabase_content(const Message& message) {
  try {
    Json out = Json::array();
    for (const auto& block : message.content) out.push_back(to_json_value(block));
    return out;
  } catch (const std::exception&) {
    return Json::array();
  }
}

// At most five names are listed, while the count is always the full one. Seven files a to g give
// "[7 file(s) attached: a, b, c, d, e and 2 more]"; exactly five are all named, with no "more"
// part.
std::string describe_refs_for_model(const std::vector<FileRefSummary>& refs) {
  const std::size_t n = refs.size();
  if (n == 0) return "[files attached: none]";
  std::string names;
  for (std::size_t i = 0; i < n && i < 5; ++i) {
    if (i > 0) names += ", ";
    names += refs[i].name;
  }
  if (n <= 5) return "[" + std::to_string(n) + " file(s) attached: " + names + "]";
  return "[" + std::to_string(n) + " file(s) attached: " + names + " and " + std::to_string(n - 5) + " more]";
}

// Only blank or unparsable text becomes {}. Input cut off halfway, such as {"a":1 without its
// closing brace, therefore loses everything, while valid JSON that is no object, such as [1], is
// returned as it is.
Json tool_input_or_empty(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return Json::object();
  auto parsed = parse_json(trimmed);
  if (!parsed) return Json::object();
  return std::move(parsed).value();
}

} // namespace corvella
