#pragma once

// One event of the web platform's chat stream (the Anthropic Messages streaming format, read in part,
// plus a "tool_result" content block of the platform's own), and its reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.hpp"

namespace corvella {

struct ContentBlockInfo {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct ToolUse {
    std::string id;
    std::string name;
    bool operator==(const ToolUse&) const = default;
  };
  struct ToolResult {
    std::string tool_use_id;
    std::string content; // empty when the member is absent
    bool operator==(const ToolResult&) const = default;
  };
  struct Other {
    bool operator==(const Other&) const = default;
  };
  std::variant<Text, ToolUse, ToolResult, Other> kind;
  bool operator==(const ContentBlockInfo&) const = default;
};

struct DeltaContent {
  struct TextDelta {
    std::string text;
    bool operator==(const TextDelta&) const = default;
  };
  struct InputJsonDelta {
    std::string partial_json;
    bool operator==(const InputJsonDelta&) const = default;
  };
  std::variant<TextDelta, InputJsonDelta> kind;
  bool operator==(const DeltaContent&) const = default;
};

struct MessageDeltaInfo {
  std::optional<std::string> stop_reason;
  bool operator==(const MessageDeltaInfo&) const = default;
};

struct StreamUsage {
  std::uint32_t output_tokens = 0;
  bool operator==(const StreamUsage&) const = default;
};

struct StreamError {
  std::optional<std::string> message;
  bool operator==(const StreamError&) const = default;
};

struct StreamEvent {
  struct MessageStart {
    bool operator==(const MessageStart&) const = default;
  };
  struct ContentBlockStart {
    std::uint32_t index = 0;
    ContentBlockInfo content_block;
    bool operator==(const ContentBlockStart&) const = default;
  };
  struct ContentBlockDelta {
    std::uint32_t index = 0;
    DeltaContent delta;
    bool operator==(const ContentBlockDelta&) const = default;
  };
  struct ContentBlockStop {
    std::uint32_t index = 0;
    bool operator==(const ContentBlockStop&) const = default;
  };
  struct MessageDelta {
    StreamUsage usage;
    std::optional<MessageDeltaInfo> delta;
    bool operator==(const MessageDelta&) const = default;
  };
  struct Error {
    StreamError error;
    bool operator==(const Error&) const = default;
  };
  struct Other {
    bool operator==(const Other&) const = default;
  };

  std::variant<MessageStart, ContentBlockStart, ContentBlockDelta, ContentBlockStop, MessageDelta, Error, Other> kind;
  bool operator==(const StreamEvent&) const = default;
};

// Why a data line was refused: a one-line reason (with the byte position where the text gives one).
struct StreamEventRefusal {
  std::string reason;
};

// Reads the payload of one data line. Event types outside the table give Other; the published format's
// objects only (the array form and numeric tags are refused).
Result<StreamEvent, StreamEventRefusal> parse_stream_event(std::string_view payload);

} // namespace corvella
