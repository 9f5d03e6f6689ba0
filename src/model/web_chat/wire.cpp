/*
 * Turns a conversation into the typed messages of a web request, and those into JSON.
 * format_messages sends every block through to_wire, which picks the wire kind or nothing at all;
 * to_json_text later writes the finished request as text by way of the to_json members. Content
 * blocks have keys that depend on their kind, so their JSON is built by hand here, while the other
 * types follow the field lists declared with them. The functions keep no state and only read what
 * they are given.
 */
#include "model/web_chat/wire.hpp"
#include "util/overloaded.hpp"

namespace corvella {

namespace {

// No catch-all lambda is given, so a block kind added to the variant stops the build here until
// someone decides how it travels. Each lambda spells out its return type because std::visit needs
// the same one from all alternatives, and a bare nullopt would otherwise yield another type.
std::optional<WebApiContent> to_wire(const ContentBlock& block) {
  return std::visit(
      Overloaded{
          [](const ContentBlock::Text& b) -> std::optional<WebApiContent> {
            return WebApiContent{WebApiContent::Text{b.text}};
          },
          [](const ContentBlock::Image& b) -> std::optional<WebApiContent> {
            WebApiImageSource source{"base64", b.image.media_type, b.image.base64};
            // The comparison is exact: "application/pdf" becomes a document, and any other media
            // type, "image/png" for one, goes out as an image.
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

} // namespace

std::vector<WebApiMessage> format_messages(const std::vector<Message>& messages) {
  std::vector<WebApiMessage> out;
  out.reserve(messages.size());
  for (const auto& message : messages) {
    WebApiMessage wire;
    for (const auto& block : message.content) {
      if (auto converted = to_wire(block)) wire.content.push_back(std::move(*converted));
    }
    // Skipping here can leave two messages of one role side by side: user, assistant with only a
    // knowledge document, user comes out as user, user.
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

OrderedJson WebApiContent::to_json() const {
  OrderedJson out = OrderedJson::object();
  std::visit(Overloaded{
                 [&](const WebApiContent::Text& c) {
                   out["type"] = "text";
                   out["text"] = c.text;
                 },
                 [&](const WebApiContent::Image& c) {
                   out["type"] = "image";
                   out["source"] = c.source.to_json();
                 },
                 [&](const WebApiContent::Document& c) {
                   out["type"] = "document";
                   out["source"] = c.source.to_json();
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
             kind);
  return out;
}

OrderedJson to_ordered_json(const WebApiContent& content) {
  return content.to_json();
}

OrderedJson to_ordered_json(const WebApiMessage& message) {
  return message.to_json();
}

OrderedJson to_ordered_json(const WebApiTool& tool) {
  return tool.to_json();
}

OrderedJson to_ordered_json(const WebApiRequest& request) {
  return request.to_json();
}

std::string to_json_text(const WebApiRequest& request) {
  // The inner call yields an OrderedJson, so this picks the overload for JSON values and does not
  // call itself.
  return to_json_text(to_ordered_json(request));
}

} // namespace corvella
