#pragma once

// The command bodies of the conversation engine that answer or stop what a turn waits for, and the
// status of the tool groups that talk to outside services.

#include <functional>
#include <memory>

#include "commands/command.hpp"
#include "engine/engine_state.hpp"
#include "engine/tool.hpp"

namespace corvella::commands {

// The two tool groups get_tool_status reports, each read from its process-wide instance. A source that
// is empty, or gives no tool, means its owning part is not built yet.
struct StatusTools {
  std::function<std::shared_ptr<const engine::Tool>()> vireon;
  std::function<std::shared_ptr<const engine::Tool>()> knowledge;
};

struct EngineCommands {
  CommandBody get_tool_status;
  CommandBody respond_to_write_approval;
  CommandBody cancel_operation;
};

// `state` must outlive the bodies (the program passes engine::engine_state()).
EngineCommands make_engine_commands(engine::EngineState& state, StatusTools tools);

} // namespace corvella::commands
