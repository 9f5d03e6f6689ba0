#pragma once

// The request body that the cloud chat backend posts to the web platform's "chat/stream", and the
// conversion of a conversation into it.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/ai_model.hpp"
#include "model/message.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella {

struct WebApiImageSource {
  std::string type = "base64";
  std::string media_type;
  std::string data;

  static constexpr auto json_fields() {
    using R = WebApiImageSource;
    return record::describe<R>("struct WebApiImageSource", Wording::Serde, record::required("type", &R::type),
                               record::required("media_type", &R::media_type), record::required("data", &R::data));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct WebApiContent {
  struct Text {
    std::string text;
  };
  struct Image {
    WebApiImageSource source;
  };
  struct Document {
    WebApiImageSource source;
  };
  struct ToolUse {
    std::string id;
    std::string name;
    Json input;
  };
  struct ToolResult {
    std::string tool_use_id;
    std::string content;
  };
  std::variant<Text, Image, Document, ToolUse, ToolResult> kind;

  // {"type": ...} and the members of the kind.
  OrderedJson to_json() const;
};

struct WebApiMessage {
  std::string role; // "user" or "assistant"
  std::vector<WebApiContent> content;

  static constexpr auto json_fields() {
    using R = WebApiMessage;
    return record::describe<R>("struct WebApiMessage", Wording::Serde, record::required("role", &R::role),
                               record::required("content", &R::content));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct WebApiTool {
  std::string name;
  std::string description;
  Json input_schema;

  static constexpr auto json_fields() {
    using R = WebApiTool;
    return record::describe<R>("struct WebApiTool", Wording::Serde, record::required("name", &R::name),
                               record::required("description", &R::description),
                               record::required("input_schema", &R::input_schema));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct WebApiRequest {
  std::vector<WebApiMessage> messages;
  std::optional<std::vector<WebApiTool>> tools;
  std::optional<std::string> system_prompt; // never set by either turn: the platform holds its own prompt
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::string> session_id;

  // Absent fields left out.
  static constexpr auto json_fields() {
    using R = WebApiRequest;
    return record::describe<R>(
        "struct WebApiRequest", Wording::Serde, record::required("messages", &R::messages),
        record::optional("tools", &R::tools), record::optional("system_prompt", &R::system_prompt),
        record::optional("max_tokens", &R::max_tokens), record::optional("session_id", &R::session_id));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The conversation as wire messages: blocks converted, knowledge documents dropped, messages left
// without blocks dropped, every role but assistant sent as "user".
std::vector<WebApiMessage> format_messages(const std::vector<Message>& messages);

// One WebApiTool per definition, in order; absent for an empty list (the key is then left out).
std::optional<std::vector<WebApiTool>> to_web_api_tools(const std::vector<ToolDefinition>& tools);

OrderedJson to_ordered_json(const WebApiContent& content);
OrderedJson to_ordered_json(const WebApiMessage& message);
OrderedJson to_ordered_json(const WebApiTool& tool);
OrderedJson to_ordered_json(const WebApiRequest& request);

// The compact JSON text of the request, keys in declared order, absent fields left out.
std::string to_json_text(const WebApiRequest& request);

} // namespace corvella
