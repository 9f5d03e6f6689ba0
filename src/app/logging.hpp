#pragma once

// The desktop program's logging: level from SPDLOG_LEVEL (one whole level name, any case; anything
// else means info), records to standard output and to "corvella.log" in the per-user log folder
// (started afresh past 40,000 bytes), each line "[date][time][module][LEVEL] message" in UTC.

#include <optional>
#include <string>
#include <string_view>

#include <spdlog/common.h>

#include "util/result.hpp"

namespace corvella::app {

// The level a value of the log-filter variable selects (absent: unset).
spdlog::level::level_enum log_level_from(std::optional<std::string_view> value);

// The per-user log folder: $XDG_DATA_HOME/corvella/logs, or ~/.local/share/corvella/logs.
std::string log_folder();

struct LoggingError {
  std::string message;
};

// Installs the program's logging; fails when the log file cannot be opened.
Result<void, LoggingError> install_logging();

} // namespace corvella::app
