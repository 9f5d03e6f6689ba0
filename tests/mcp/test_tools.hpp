#pragma once

// The tools the MCP tests serve: echo, environment, sleep (cancellable), a rendezvous of two calls,
// a tool failure, a throwing handler and an abrupt exit.

#include "mcp/server.hpp"
#include "mcp/tools.hpp"

namespace corvella::mcp::testing {

ToolRouter make_test_router();
ServerOptions make_test_options();

} // namespace corvella::mcp::testing
