// A small MCP server over standard input and output for the client tests.

#include <cstdio>

#include <unistd.h>

#include "mcp/server.hpp"
#include "test_tools.hpp"

int main() {
  using namespace corvella::mcp;
  Server server(testing::make_test_options(), testing::make_test_router());
  auto served = server.serve(STDIN_FILENO, STDOUT_FILENO);
  if (!served) {
    std::fprintf(stderr, "Error: %s\n", served.error().to_string().c_str());
    return 1;
  }
  return 0;
}
