#pragma once

// The command body of the approved forms import: the person confirmed a form plan in the forms view.

#include "commands/command.hpp"

namespace corvella::commands {

// forms_import_approved: "planId", "answers", "sessionId", "runLines" (optional); answers the final
// ToolResult as {"success", "content", "data"}.
CommandAnswer forms_import_approved_command(const CommandContext& context, const ArgReader& args);

// forms_import_approved_batch: "sessionId", "imports" (a list of {"planId", "answers", "runLines"
// (optional)}), the forms of one batch confirmed together on one approval card; answers {"results"}
// with each form's ToolResult in order.
CommandAnswer forms_import_approved_batch_command(const CommandContext& context, const ArgReader& args);

} // namespace corvella::commands
