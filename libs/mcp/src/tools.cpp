/*
 * Converts tool entries and tool results to and from JSON, and keeps the table that leads from a
 * tool's name to its handler. A tool enters the table through add, which checks its input schema
 * first; list, dispatch_of and call then read that table and treat a withheld name as if it were
 * absent. What a handler throws is caught in call and becomes an internal error. The router takes
 * no lock here, so add and withhold must not run alongside the reading methods.
 */
#include "mcp/tools.hpp"

#include <exception>

#include <spdlog/spdlog.h>

namespace corvella::mcp {

// Name and inputSchema are required and fail the whole entry when absent or of the wrong type. A
// description or outputSchema of the wrong type is passed over as if it had not been sent.
Result<ToolEntry, McpError> ToolEntry::from_json(const Json& value) {
  auto protocol = [](std::string message) { return McpError{McpError::Kind::Protocol, std::move(message), {}}; };
  if (!value.is_object()) return fail(protocol("a tool entry is not an object"));
  ToolEntry entry;
  auto name = value.find("name");
  if (name == value.end() || !name->is_string()) return fail(protocol("a tool entry has no name"));
  entry.name = name->get<std::string>();
  if (auto d = value.find("description"); d != value.end() && d->is_string()) entry.description = d->get<std::string>();
  auto input = value.find("inputSchema");
  if (input == value.end() || !input->is_object()) {
    return fail(protocol("tool '" + entry.name + "' has no input schema"));
  }
  entry.input_schema = *input;
  if (auto o = value.find("outputSchema"); o != value.end() && o->is_object()) entry.output_schema = *o;
  return entry;
}

ToolCallResult ToolCallResult::from_record(Json record) {
  ToolCallResult result;
  // The text must be made before the record is moved into structured_content on the next line;
  // afterwards the record no longer holds its value.
  result.text.push_back(to_json_text(record));
  result.structured_content = std::move(record);
  result.text_is_structured_content = true;
  return result;
}

ToolCallResult ToolCallResult::tool_error(std::string text) {
  ToolCallResult result;
  result.text.push_back(std::move(text));
  result.is_error = true;
  return result;
}

Json ToolCallResult::to_json() const {
  Json content = Json::array();
  for (const auto& item : text) content.push_back(Json{{"type", "text"}, {"text", item}});
  Json out{{"content", std::move(content)}, {"isError", is_error}};
  if (structured_content) out["structuredContent"] = *structured_content;
  return out;
}

// Gives the full response line for a call. The short way below needs exactly one text item that is
// the serialized structured content; any other result goes through to_json. The literals repeat
// the layout of to_json, so a field added there has to be added here too.
std::string ToolCallResult::response_text(const Json& id) const {
  if (!text_is_structured_content || text.size() != 1 || !structured_content) {
    return to_json_text(make_result_response(id, to_json()));
  }
  // The record's text was written once, escaping its values; here it is only placed twice: as the
  // structured content as it stands, and escaped once more as the text item. Keys in the order the
  // JSON value writes them (byte order).
  const std::string& record = text.front();
  std::string line;
  // One plain and one escaped copy of the record plus the fixed parts: a 1000-byte record reserves
  // 2128 bytes. This is only a starting size, and the string grows if escaping needs more.
  line.reserve(2 * record.size() + 128);
  line += "{\"id\":";
  line += to_json_text(id);
  line += ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":";
  append_json_string(line, record);
  line += ",\"type\":\"text\"}],\"isError\":";
  line += is_error ? "true" : "false";
  line += ",\"structuredContent\":";
  line += record;
  line += "}}";
  return line;
}

// Lenient beyond the outer object: missing content leaves the text empty, and a non-boolean
// isError leaves the default in place.
Result<ToolCallResult, McpError> ToolCallResult::from_json(const Json& value) {
  if (!value.is_object()) return fail(McpError{McpError::Kind::Protocol, "a tool result is not an object", {}});
  ToolCallResult result;
  if (auto content = value.find("content"); content != value.end() && content->is_array()) {
    for (const auto& item : *content) {
      // Only text items carry anything we use; images, audio and resources are passed over.
      if (!item.is_object()) continue;
      auto type = item.find("type");
      auto text = item.find("text");
      if (type != item.end() && *type == "text" && text != item.end() && text->is_string()) {
        result.text.push_back(text->get<std::string>());
      }
    }
  }
  // An explicit null counts as no structured content.
  if (auto s = value.find("structuredContent"); s != value.end() && !s->is_null()) result.structured_content = *s;
  if (auto e = value.find("isError"); e != value.end() && e->is_boolean()) result.is_error = e->get<bool>();
  return result;
}

std::string ToolCallResult::joined_text() const {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += text[i];
  }
  return out;
}

ToolCallError ToolCallError::invalid_arguments(std::string_view reason) {
  return {kInvalidParams, "failed to deserialize parameters: " + std::string(reason)};
}

ToolCallError ToolCallError::tool_not_found() {
  return {kInvalidParams, "tool not found"};
}

// Looks at the root type alone; properties and nested schemas are not examined.
Result<void, SchemaRefusal> check_input_schema(const Json& schema) {
  if (!schema.is_object()) return fail(SchemaRefusal{"the schema is not a JSON object"});
  auto type = schema.find("type");
  if (type == schema.end()) return fail(SchemaRefusal{"the schema has no \"type\""});
  // The type may be any JSON value, hence dump() for the message: an array such as
  // ["object","null"] is refused too and printed as it stands.
  if (*type != "object") return fail(SchemaRefusal{"the schema's root type is " + type->dump() + ", not \"object\""});
  return {};
}

Result<void, SchemaRefusal> ToolRouter::add(ToolEntry entry, ToolHandler handler, Dispatch dispatch) {
  TRY(check_input_schema(entry.input_schema));
  // The key is copied out first because the entry that holds it is moved in the next statement.
  // Adding a name a second time replaces the earlier route.
  std::string name = entry.name;
  routes_.insert_or_assign(std::move(name), Route{std::move(entry), std::move(handler), dispatch});
  return {};
}

// The name need not be registered: it is kept apart from the routes, so a tool added later under
// it is hidden as well.
void ToolRouter::withhold(std::string_view name) {
  withheld_.emplace(name);
}

bool ToolRouter::is_withheld(std::string_view name) const {
  return withheld_.find(name) != withheld_.end();
}

std::vector<ToolEntry> ToolRouter::list() const {
  // std::map orders its keys by std::string's comparison, which is byte order.
  std::vector<ToolEntry> out;
  for (const auto& [name, route] : routes_) {
    if (!is_withheld(name)) out.push_back(route.entry);
  }
  return out;
}

Dispatch ToolRouter::dispatch_of(std::string_view name) const {
  auto route = routes_.find(name);
  // An unknown or withheld name needs no handler run, since call only answers that the tool was
  // not found.
  if (route == routes_.end() || is_withheld(name)) return Dispatch::Immediate;
  return route->second.dispatch;
}

ToolOutcome ToolRouter::call(std::string_view name, const Json& arguments, const CallContext& context) const {
  auto route = routes_.find(name);
  // Withheld and unknown names get the same error, so the reply does not tell a caller that a
  // withheld tool exists.
  if (route == routes_.end() || is_withheld(name)) return fail(ToolCallError::tool_not_found());
  try {
    return route->second.handler(arguments, context);
  } catch (const std::exception& e) {
    // The exception's own text goes to the log only; the caller learns just the tool's name.
    spdlog::error("[mcp] tool '{}' failed unexpectedly: {}", route->first, e.what());
    return fail(ToolCallError{kInternalError, "internal error in tool '" + route->first + "'"});
  } catch (...) {
    spdlog::error("[mcp] tool '{}' failed unexpectedly", route->first);
    return fail(ToolCallError{kInternalError, "internal error in tool '" + route->first + "'"});
  }
}

} // namespace corvella::mcp
