#pragma once

// Tools as MCP lists and calls them, and the server's tool router: a map from tool name to its entry
// (what tools/list shows) and its handler (what tools/call runs).

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/protocol.hpp"
#include "util/cancellation.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::mcp {

// One tool as tools/list reports it.
struct ToolEntry {
  std::string name;
  std::string description;
  Json input_schema;                 // a JSON Schema whose root type is "object"
  std::optional<Json> output_schema; // the schema of the structured content, when the tool has one

  // "outputSchema" left out when there is none. Read leniently, in the protocol's errors, by from_json.
  static constexpr auto json_fields() {
    using R = ToolEntry;
    return record::describe<R>("ToolEntry", Wording::Named, record::required("name", &R::name),
                               record::required("description", &R::description),
                               record::required("inputSchema", &R::input_schema),
                               record::optional("outputSchema", &R::output_schema));
  }
  Json to_json() const { return Json(record::write(*this)); }
  static Result<ToolEntry, McpError> from_json(const Json& value);
};

// The result of a tools/call: text content items, optional structured content and the error flag.
struct ToolCallResult {
  std::vector<std::string> text;
  std::optional<Json> structured_content;
  bool is_error = false;
  // Set by from_record: the only text item is the structured content as compact JSON, so an answer can
  // carry that one text for both copies instead of writing the record twice.
  bool text_is_structured_content = false;

  // A record as structured content, and the same record as compact JSON as the only text item.
  static ToolCallResult from_record(Json record);
  // A failure of the tool's work that the model should see (the error flag set).
  static ToolCallResult tool_error(std::string text);

  Json to_json() const;
  // The compact line of the JSON-RPC answer to request `id` that carries this result: the same text as
  // that of to_json() inside make_result_response.
  std::string response_text(const Json& id) const;
  static Result<ToolCallResult, McpError> from_json(const Json& value);
  // The text items joined with line feeds.
  std::string joined_text() const;
};

// A tools/call that is answered with a JSON-RPC error instead of a result.
struct ToolCallError {
  int code = kInternalError;
  std::string message;

  // The answer for arguments that cannot be read into the tool's parameter record.
  static ToolCallError invalid_arguments(std::string_view reason);
  static ToolCallError tool_not_found();
};

// What a handler gets besides its arguments.
struct CallContext {
  // Cancelled when the client cancels the request (notifications/cancelled).
  CancellationToken cancel;
};

using ToolOutcome = Result<ToolCallResult, ToolCallError>;

// How the server runs the calls of a tool.
enum class Dispatch {
  // Several calls at once (as many as the server's worker_threads).
  Pool,
  // On the reading thread as soon as the request is read: for quick tools that wait for nothing, so
  // they answer while every other call is busy or queued.
  Immediate,
  // One call at a time, in the order the requests were read: for tools that share one resource (a
  // database session). A queued call holds no thread while it waits for its turn.
  InOrder,
};
using ToolHandler = std::function<ToolOutcome(const Json& arguments, const CallContext& context)>;

// Why a tool's input schema is refused, as a text for the log.
struct SchemaRefusal {
  std::string message;
};

class ToolRouter {
 public:
  // Adds a tool (a later tool of the same name replaces the earlier one). Refused, with the reason, when
  // the input schema's root is not of type "object", as MCP requires.
  Result<void, SchemaRefusal> add(ToolEntry entry, ToolHandler handler, Dispatch dispatch = Dispatch::Pool);

  // Hides a tool: it is left out of list() and a call of it is answered like a call of an unknown name.
  void withhold(std::string_view name);
  bool is_withheld(std::string_view name) const;

  // The entries of all tools that are not withheld, sorted by name byte by byte.
  std::vector<ToolEntry> list() const;

  // How calls of the named tool run; Immediate for an unknown or withheld name, whose call only answers
  // "tool not found".
  Dispatch dispatch_of(std::string_view name) const;

  // Runs the named tool. `arguments` is the call's arguments object (an empty object when the call had
  // none). An unknown or withheld name gives "tool not found" (invalid params); an exception escaping
  // the handler gives an internal error.
  ToolOutcome call(std::string_view name, const Json& arguments, const CallContext& context) const;

 private:
  struct Route {
    ToolEntry entry;
    ToolHandler handler;
    Dispatch dispatch = Dispatch::Pool;
  };
  std::map<std::string, Route, std::less<>> routes_;
  std::set<std::string, std::less<>> withheld_;
};

// Checks an input schema: a JSON object whose "type" is "object".
Result<void, SchemaRefusal> check_input_schema(const Json& schema);

} // namespace corvella::mcp
