#pragma once

// The command bodies of the Vireon tool's own settings: get_vireon_config and configure_vireon.

#include <functional>
#include <memory>

#include "commands/command.hpp"
#include "vireon/vireon_tool.hpp"

namespace corvella::commands {

struct VireonToolCommands {
  CommandBody get_vireon_config;
  CommandBody configure_vireon;
};

// The tool whose settings configure_vireon replaces, read when the command runs (the program's is made
// on first use, once start-up has installed the keychain).
using VireonToolSource = std::function<std::shared_ptr<const vireon::VireonTool>()>;

VireonToolCommands make_vireon_tool_commands(VireonToolSource tool);

} // namespace corvella::commands
