#pragma once

// Logging set-up. Both programs log through spdlog ("{}" formats); the level comes from SPDLOG_LEVEL
// (e.g. "info", "debug", or per-logger "info,mcp=debug"), info when unset. Secrets never reach a log
// line: log lengths or fingerprints instead.

#include <optional>
#include <string>

#include <spdlog/spdlog.h>

namespace corvella {

enum class LogTarget {
  // Standard output and, when given, a file (the desktop program).
  StandardOutput,
  // Standard error only: the connector's standard output carries protocol messages and nothing else.
  StandardError,
};

struct LogOptions {
  LogTarget target = LogTarget::StandardOutput;
  // Colour on a terminal: "auto", "always" or "never".
  std::string style = "auto";
  // Optional log file; started afresh once it passes max_file_bytes.
  std::optional<std::string> file_path;
  std::size_t max_file_bytes = 40'000;
};

// Installs the default logger once; later calls replace it (tests use this to capture output).
void init_logging(const LogOptions& options);

} // namespace corvella
