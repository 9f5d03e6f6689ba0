/*
 * Builds one logger from a console sink and an optional file sink, then makes it the process-wide
 * default.
 */
#include "util/log.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <vector>

namespace corvella {

void init_logging(const LogOptions& options) {
  // Any other style text, "auto" included, keeps automatic detection.
  auto mode = spdlog::color_mode::automatic;
  if (options.style == "always") mode = spdlog::color_mode::always;
  if (options.style == "never") mode = spdlog::color_mode::never;

  std::vector<spdlog::sink_ptr> sinks;
  if (options.target == LogTarget::StandardError) {
    sinks.push_back(std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode));
  } else {
    sinks.push_back(std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(mode));
  }
  if (options.file_path) {
    // One file, replaced by an empty one when it is full: the log is a recent history, not an archive.
    sinks.push_back(
        std::make_shared<spdlog::sinks::rotating_file_sink_mt>(*options.file_path, options.max_file_bytes, 0));
  }
  auto logger = std::make_shared<spdlog::logger>("corvella", sinks.begin(), sinks.end());
  // Applies to the sinks already attached, with times in UTC.
  logger->set_pattern("[%Y-%m-%d][%H:%M:%S] [%n] [%l] %v", spdlog::pattern_time_type::utc);
  spdlog::set_default_logger(logger);
  // Runs after the logger is registered so that it takes this level; the environment is read last
  // so that its levels override info.
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::load_env_levels();
}

} // namespace corvella
