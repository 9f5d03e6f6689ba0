#include "model/web_chat/wire.hpp"
#include "util/overloaded.hpp"

namespace corvella {

namespace {

std::optional<WebApiContent> to_wire(const ContentBlock& block) {
  return std::visit(
      Overloaded{
          [](const ContentBlock::Text& b) -> std::optional<WebApiContent> {
            return WebApiContent{WebApiContent::Text{b.text}};
          },
          [](const ContentBlock::Image& b) -> std::optional<WebApiContent> {
            WebApiImageSource source{"base64", b.image.media_type, b.image.base64};
            if (b.image.media_type == "application/pdf")
              return WebApiContent{WebApiContent::Document{std::move(source)}};
            return WebApiContent{WebApiContent::Image{std::move(source)}};
          },
          [](const ContentBlock::ToolUse& b) -> std::optional<WebApiContent> {
            return WebApiContent{WebApiContent::ToolUse{b.id, b.name, b.input}};
          },
          [](const ContentBlock::ToolResult& b) -> std::optional<WebApiContent> {
            return WebApiContent{WebApiContent::ToolResult{b.tool_use_id, b.content}};
          },
          [](const ContentBlock::FileRefs& b) -> std::optional<WebApiContent> {
            return WebApiContent{WebApiContent::Text{describe_refs_for_model(b.refs)}};
          },
          [](const ContentBlock::KnowledgeDocument&) -> std::optional<WebApiContent> { return std::nullopt; },
      },
      block.kind);
}

OrderedJson write_source(const WebApiImageSource& source) {
  OrderedJson out = OrderedJson::object();
  out["type"] = source.type;
  out["media_type"] = source.media_type;
  out["data"] = source.data;
  return out;
}

} // namespace

std::vector<WebApiMessage> format_messages(const std::vector<Message>& messages) {
  std::vector<WebApiMessage> out;
  out.reserve(messages.size());
  for (const auto& message : messages) {
    WebApiMessage wire;
    for (const auto& block : message.content) {
      if (auto converted = to_wire(block)) wire.content.push_back(std::move(*converted));
    }
    if (wire.content.empty()) continue;
    wire.role = message.role == Role::Assistant ? "assistant" : "user";
    out.push_back(std::move(wire));
  }
  return out;
}

std::optional<std::vector<WebApiTool>> to_web_api_tools(const std::vector<ToolDefinition>& tools) {
  if (tools.empty()) return std::nullopt;
  std::vector<WebApiTool> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) out.push_back(WebApiTool{tool.name, tool.description, tool.input_schema});
  return out;
}

OrderedJson to_ordered_json(const WebApiContent& content) {
  OrderedJson out = OrderedJson::object();
  std::visit(Overloaded{
                 [&](const WebApiContent::Text& c) {
                   out["type"] = "text";
                   out["text"] = c.text;
                 },
                 [&](const WebApiContent::Image& c) {
                   out["type"] = "image";
                   out["source"] = write_source(c.source);
                 },
                 [&](const WebApiContent::Document& c) {
                   out["type"] = "document";
                   out["source"] = write_source(c.source);
                 },
                 [&](const WebApiContent::ToolUse& c) {
                   out["type"] = "tool_use";
                   out["id"] = c.id;
                   out["name"] = c.name;
                   out["input"] = OrderedJson(c.input);
                 },
                 [&](const WebApiContent::ToolResult& c) {
                   out["type"] = "tool_result";
                   out["tool_use_id"] = c.tool_use_id;
                   out["content"] = c.content;
                 },
             },
             content.kind);
  return out;
}

OrderedJson to_ordered_json(const WebApiMessage& message) {
  OrderedJson out = OrderedJson::object();
  out["role"] = message.role;
  OrderedJson content = OrderedJson::array();
  for (const auto& c : message.content) content.push_back(to_ordered_json(c));
  out["content"] = std::move(content);
  return out;
}

OrderedJson to_ordered_json(const WebApiTool& tool) {
  OrderedJson out = OrderedJson::object();
  out["name"] = tool.name;
  out["description"] = tool.description;
  out["input_schema"] = OrderedJson(tool.input_schema);
  return out;
}

OrderedJson to_ordered_json(const WebApiRequest& request) {
  OrderedJson out = OrderedJson::object();
  OrderedJson messages = OrderedJson::array();
  for (const auto& m : request.messages) messages.push_back(to_ordered_json(m));
  out["messages"] = std::move(messages);
  if (request.tools) {
    OrderedJson tools = OrderedJson::array();
    for (const auto& t : *request.tools) tools.push_back(to_ordered_json(t));
    out["tools"] = std::move(tools);
  }
  if (request.system_prompt) out["system_prompt"] = *request.system_prompt;
  if (request.max_tokens) out["max_tokens"] = *request.max_tokens;
  if (request.session_id) out["session_id"] = *request.session_id;
  return out;
}

std::string to_json_text(const WebApiRequest& request) {
  return to_json_text(to_ordered_json(request));
}

} // namespace corvella
