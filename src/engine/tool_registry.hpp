#pragma once

// The tool groups the chat model may call, by name. Filled once while the program starts, then only
// read (by every turn at once, through the engine's read lock); it holds no lock of its own.
//
// An operation name as the model writes it ("vireon_query") is resolved to the registered group whose
// name, followed by an underscore and at least one more byte, begins it; the longest such name wins
// ("a_b_c" goes to "a_b" rather than "a"), and the rest of the name is the operation.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/tool.hpp"

namespace corvella::engine {

// A model-visible operation name split into the tool group's name and the operation (both views into
// the given name).
struct OperationName {
  std::string_view tool;
  std::string_view operation;
  bool operator==(const OperationName&) const = default;
};

class ToolRegistry {
 public:
  // Stores the tool under its name, replacing (and releasing) one already stored under that name.
  // Logs "Registering tool: {}".
  void register_tool(std::shared_ptr<const Tool> tool);

  // Validation "Invalid operation '{}'. No tool provides it." when no registered group provides the
  // name (logged with the registered names at warning level).
  AppResult<OperationName> parse_operation_name(std::string_view name) const;

  // Resolves the name and runs the tool's execute_in_chat / execute_approved with the operation part.
  // The tool's own failure passes through unchanged.
  AppResult<ToolResult> execute_in_chat(std::string_view name, Json input, std::string session_id) const;
  AppResult<ToolResult> execute_approved(std::string_view name, Json input, WriteExpectation approval) const;

  // Every tool's definitions, tool after tool (in the map's order), each tool's own list in its order.
  std::vector<ToolDefinition> get_all_definitions() const;

 private:
  struct Resolved {
    const Tool* tool = nullptr;
    std::string_view operation;
  };
  AppResult<Resolved> resolve(std::string_view name) const;

  std::unordered_map<std::string, std::shared_ptr<const Tool>> tools_;
};

} // namespace corvella::engine
