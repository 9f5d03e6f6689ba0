#pragma once

// The message records that the whole program stores, sends to the window and turns into model
// requests: Message, its content blocks, and the small records that travel beside them.
//
// JSON forms: written as text with keys in declared order (OrderedJson), or as a document value whose
// keys come out sorted (Json). Only content blocks and file-reference summaries are read back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace corvella {

enum class Role { User, Assistant, System };

std::string_view role_text(Role role);

struct ImageContent {
  std::string base64;     // carried as received, never decoded here
  std::string media_type; // compared byte for byte by its users

  static constexpr auto json_fields() {
    using R = ImageContent;
    return record::describe<R>("struct ImageContent", Wording::Keyed, record::required("base64", &R::base64),
                               record::required("media_type", &R::media_type));
  }
  static Result<ImageContent, JsonError> read(const Json& value) { return record::read<ImageContent>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const ImageContent&) const = default;
};

struct FileRefSummary {
  std::string ref_id;
  std::string name;
  std::uint64_t bytes = 0;

  static constexpr auto json_fields() {
    using R = FileRefSummary;
    return record::describe<R>("struct FileRefSummary", Wording::Keyed, record::required("ref_id", &R::ref_id),
                               record::required("name", &R::name), record::required("bytes", &R::bytes));
  }
  static Result<FileRefSummary, JsonError> read(const Json& value) { return record::read<FileRefSummary>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const FileRefSummary&) const = default;
};

struct ContentBlock {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Image {
    ImageContent image;
    bool operator==(const Image&) const = default;
  };
  struct ToolUse {
    std::string id;
    std::string name;
    Json input; // any JSON value, written back unchanged
    bool operator==(const ToolUse&) const = default;
  };
  struct ToolResult {
    std::string tool_use_id;
    std::string content;
    bool operator==(const ToolResult&) const = default;
  };
  struct FileRefs {
    std::vector<FileRefSummary> refs;
    bool operator==(const FileRefs&) const = default;
  };
  struct KnowledgeDocument {
    std::string id;
    std::string title;
    std::optional<std::string> content_preview;
    std::optional<std::vector<std::string>> tags;
    std::optional<bool> is_shared;
    std::optional<std::string> organization_id;
    bool operator==(const KnowledgeDocument&) const = default;
  };

  using Kind = std::variant<Text, Image, ToolUse, ToolResult, FileRefs, KnowledgeDocument>;
  Kind kind;

  static ContentBlock text(std::string text) { return {Text{std::move(text)}}; }
  static ContentBlock tool_use(std::string id, std::string name, Json input) {
    return {ToolUse{std::move(id), std::move(name), std::move(input)}};
  }
  static ContentBlock tool_result(std::string tool_use_id, std::string content) {
    return {ToolResult{std::move(tool_use_id), std::move(content)}};
  }

  // The "type" tag of the block's kind ("text", "image", "tool_use", ...).
  std::string_view tag() const;

  template <typename K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
  template <typename K>
  const K* get_if() const {
    return std::get_if<K>(&kind);
  }

  // Reads one block from a JSON document value; the first problem refuses the block.
  static Result<ContentBlock, JsonError> read(const Json& value);

  bool operator==(const ContentBlock&) const = default;
};

// Reads a whole array of blocks; the first refused element refuses the list.
Result<std::vector<ContentBlock>, JsonError> read_content_blocks(const Json& value);
// Reads a list of file-reference summaries by the same rules (the send command's `attachments`).
Result<std::vector<FileRefSummary>, JsonError> read_file_ref_summaries(const Json& value);

// Why a model turn ended. Text form (log lines): the value's name.
enum class StopReason { EndTurn, ToolUse, MaxTokens, Cancelled, StopSequence };
std::string_view stop_reason_name(StopReason reason);

struct Message {
  std::string id;
  Role role = Role::User;
  std::vector<ContentBlock> content;
  SystemTime timestamp{};
  // An assistant answer the person stopped while it streamed: the text they saw, kept as it stood.
  bool stopped = false;

  // A new assistant message: fresh id, the content as given, timestamp now.
  static Message assistant(std::vector<ContentBlock> content);
  // A new user message holding exactly one tool_result block.
  static Message tool_result(std::string tool_use_id, std::string_view content);
  // A new message of any role with a fresh id and timestamp now.
  static Message make(Role role, std::vector<ContentBlock> content);

  bool operator==(const Message&) const = default;
};

// Writers. The OrderedJson forms keep declared key order; the Json forms come out with sorted keys.
OrderedJson to_ordered_json(Role role);
OrderedJson to_ordered_json(const ImageContent& image);
OrderedJson to_ordered_json(const FileRefSummary& ref);
OrderedJson to_ordered_json(const ContentBlock& block);
OrderedJson to_ordered_json(const Message& message);
Json to_json_value(Role role);
Json to_json_value(const ImageContent& image);
Json to_json_value(const FileRefSummary& ref);
Json to_json_value(const ContentBlock& block);
Json to_json_value(const Message& message);

// Compact JSON text with keys in declared order.
template <typename T>
std::string to_json_text_of(const T& record) {
  return to_json_text(to_ordered_json(record));
}

// The message's content as the JSON array value stored in the cloud message table's content column;
// an empty array if the conversion fails.
Json to_supabase_content(const Message& message);

// The text that stands for a file_refs block in a model request.
std::string describe_refs_for_model(const std::vector<FileRefSummary>& refs);

// The arguments of a tool call whose input arrived in pieces: the parsed value, or an empty object for
// blank or unreadable text.
Json tool_input_or_empty(std::string_view text);

} // namespace corvella
