#pragma once

// The eight form and import tools the router offers besides the read tools: their entries (names,
// descriptions, input and output schemas) and the readers of their arguments. Their bodies are not part
// of this build yet: each call whose arguments read answers with its own result record, `ok` false and
// a text saying the tool is not available, so no call is ever reported as done; the write tools answer
// with the write envelope's refusal.

#include <string>

#include "mcp/tools.hpp"

namespace corvella::connector {

struct FormToolEntry {
  mcp::ToolEntry entry;
  bool is_write_tool = false;
  mcp::ToolHandler handler;
};

// In registration order: forms_plan, forms_read, the four configuration imports, forms_import and
// invalidate_cache are interleaved by the caller per the tool table.
FormToolEntry make_import_terminarten_tool();
FormToolEntry make_import_ressourcen_tool();
FormToolEntry make_import_todo_links_tool();
FormToolEntry make_import_todovorlagen_tool();
FormToolEntry make_invalidate_cache_tool();
FormToolEntry make_forms_plan_tool();
FormToolEntry make_forms_import_tool();
FormToolEntry make_forms_read_tool();

// The write envelope's schema: {ok, error?, result}.
const Json& write_output_schema();

} // namespace corvella::connector
