/*
 * Keeps the tool groups in a hash map and routes a model-written operation name to one of them.
 * Both execute methods go through resolve, which splits the name, looks up the group and returns a
 * plain pointer with the operation part; a name that does not resolve returns its error before a
 * tool runs. The operation is a view into the caller's text, which must therefore outlive the
 * call.
 */
#include "engine/tool_registry.hpp"

#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::engine {

namespace {

// The registered names as a bracketed list of quoted names, in the map's order.
template <typename Map>
std::string registered_names(const Map& tools) {
  std::string out = "[";
  bool first = true;
  for (const auto& [name, tool] : tools) {
    if (!first) out += ", ";
    out += quoted_text(name);
    first = false;
  }
  return out + "]";
}

} // namespace

void ToolRegistry::register_tool(std::shared_ptr<const Tool> tool) {
  // The tool must not be null. Its name is taken first, because the pointer is moved into the map
  // below.
  std::string name = tool->name();
  spdlog::info("Registering tool: {}", name);
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

AppResult<OperationName> ToolRegistry::parse_operation_name(std::string_view name) const {
  std::size_t best = 0;
  // A group with an empty name would match with n = 0, so best alone cannot tell a match from
  // none.
  bool found = false;
  for (const auto& [tool_name, tool] : tools_) {
    // For "vireon_query" and the group "vireon", n is 6: 12 > 7 holds and name[6] is the
    // underscore. The size test comes first and keeps name[n] in range.
    const std::size_t n = tool_name.size();
    // At least one byte must follow the underscore.
    if (name.size() > n + 1 && name[n] == '_' && name.substr(0, n) == tool_name && (!found || n > best)) {
      best = n;
      found = true;
    }
  }
  if (found) return OperationName{name.substr(0, best), name.substr(best + 1)};
  // Listing the names walks the whole map, so it is skipped when warnings are off.
  if (spdlog::should_log(spdlog::level::warn)) {
    spdlog::warn("[TOOLS] no tool provides '{}'. Registered: {}", escaped_text(name), registered_names(tools_));
  }
  return fail(AppError::validation(fmt::format("Invalid operation '{}'. No tool provides it.", name)));
}

auto ToolRegistry::resolve(std::string_view name) const -> AppResult<Resolved> {
  const OperationName split = TRY(parse_operation_name(name));
  auto it = tools_.find(std::string(split.tool));
  // The split came from a key of this same map, so this branch only guards the dereference below.
  if (it == tools_.end()) return fail(AppError::validation(fmt::format("Unknown tool: '{}'", split.tool)));
  return Resolved{it->second.get(), split.operation};
}

AppResult<ToolResult> ToolRegistry::execute_in_chat(std::string_view name, Json input, std::string session_id) const {
  const Resolved target = TRY(resolve(name));
  spdlog::info("Executing tool operation in chat: {}", escaped_text(name));
  return target.tool->execute_in_chat(target.operation, std::move(input), std::move(session_id));
}

AppResult<ToolResult> ToolRegistry::execute_approved(std::string_view name, Json input,
                                                     WriteExpectation approval) const {
  const Resolved target = TRY(resolve(name));
  spdlog::info("Executing APPROVED tool operation: {}", escaped_text(name));
  return target.tool->execute_approved(target.operation, std::move(input), std::move(approval));
}

std::vector<ToolDefinition> ToolRegistry::get_all_definitions() const {
  std::vector<ToolDefinition> out;
  for (const auto& [name, tool] : tools_) {
    auto definitions = tool->get_definitions();
    out.insert(out.end(), std::make_move_iterator(definitions.begin()), std::make_move_iterator(definitions.end()));
  }
  return out;
}

} // namespace corvella::engine
