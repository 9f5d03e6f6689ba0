// corvella-vireon-mcp: the practice-database connector, an MCP server on standard input and output.

#include <iostream>
#include <string>

#include "corvella/build_settings.hpp"
#include "util/log.hpp"

int main() {
  corvella::init_logging({.target = corvella::LogTarget::StandardError});
  spdlog::info("[vireon-mcp] corvella-vireon-mcp {} starting; tools are not built yet", corvella::build::kVersion);
  // Standard output carries protocol messages only; until the server exists, wait for the end of input.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
