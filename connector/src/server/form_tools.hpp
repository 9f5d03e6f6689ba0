#pragma once

// The entries of the eight form and import tools the router offers besides the read tools: their
// names, descriptions, input and output schemas. The router pairs each with its body.

#include <string>

#include "mcp/tools.hpp"

namespace corvella::connector {

mcp::ToolEntry make_import_terminarten_tool();
mcp::ToolEntry make_import_ressourcen_tool();
mcp::ToolEntry make_import_todo_links_tool();
mcp::ToolEntry make_import_todovorlagen_tool();
mcp::ToolEntry make_invalidate_cache_tool();
mcp::ToolEntry make_forms_plan_tool();
mcp::ToolEntry make_forms_import_tool();
mcp::ToolEntry make_forms_read_tool();

// The write envelope's schema: {ok, error?, result}.
const Json& write_output_schema();

} // namespace corvella::connector
