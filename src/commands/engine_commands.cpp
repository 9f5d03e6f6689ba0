/*
 * Builds the bodies that report the status of two tool groups, pass on the answer to a pending
 * write approval and cancel running work. The approval and cancel bodies hold the caller's engine
 * state by reference, while the status body holds its own copy of the two tool sources and asks
 * them again at each call.
 */
#include "commands/engine_commands.hpp"

#include "engine/tool_status.hpp"

namespace corvella::commands {

namespace {

// Calling an empty std::function throws, so an empty source gives a null tool, the same result as
// a source that has none to give.
std::shared_ptr<const engine::Tool> tool_from(const std::function<std::shared_ptr<const engine::Tool>()>& source) {
  return source ? source() : nullptr;
}

} // namespace

EngineCommands make_engine_commands(engine::EngineState& state, StatusTools tools) {
  EngineCommands commands;

  commands.get_tool_status = [tools](const CommandContext&, const ArgReader&) -> CommandAnswer {
    const auto vireon = tool_from(tools.vireon);
    const auto knowledge = tool_from(tools.knowledge);
    // Both tools are needed: with only one present the whole command answers that it is not
    // available, rather than giving half a list.
    if (!vireon || !knowledge) return not_available_yet("get_tool_status");
    auto statuses = TRY(engine::tool_statuses(*vireon, *knowledge));
    OrderedJson out = OrderedJson::array();
    for (const auto& status : statuses) out.push_back(status.to_json());
    return out;
  };

  commands.respond_to_write_approval = [&state](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto request_id = TRY(args.required<std::string>("requestId"));
    auto approved = TRY(args.required<bool>("approved"));
    auto organization_id = TRY(args.optional<std::string>("organizationId"));
    TRY(engine::respond_to_write_approval(state.write_approvals, request_id, approved, std::move(organization_id)));
    return OrderedJson(nullptr);
  };

  // The chat whose Stop was pressed; without one (an older window), every turn stops.
  commands.cancel_operation = [&state](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto session_id = TRY(args.optional<std::string>("sessionId"));
    engine::cancel_operation(state, session_id);
    return OrderedJson(nullptr);
  };

  return commands;
}

} // namespace corvella::commands
