#pragma once

// Bodies of the six sign-in commands. Each calls one operation of the sign-in and turns its result into
// the command's answer; none keeps state of its own. get_current_user_id fails with the error body, the
// others with the error's display text; auth_logout always succeeds.

#include "commands/command.hpp"

namespace corvella::commands {

CommandAnswer get_current_user_id_command(const CommandContext& context, const ArgReader& args);
CommandAnswer auth_handle_callback_command(const CommandContext& context, const ArgReader& args);
CommandAnswer auth_is_logged_in_command(const CommandContext& context, const ArgReader& args);
CommandAnswer auth_logout_command(const CommandContext& context, const ArgReader& args);
CommandAnswer auth_get_session_command(const CommandContext& context, const ArgReader& args);
CommandAnswer auth_login_command(const CommandContext& context, const ArgReader& args);

} // namespace corvella::commands
