/*
 * Sets up spdlog for the program: picks the level from the environment, makes the log folder,
 * opens the outputs through init_logging, then sets line format, level and flushing. Those last
 * settings follow init_logging because spdlog applies them to the loggers it has registered.
 */
#include "app/logging.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "util/log.hpp"

namespace corvella::app {
namespace {

// The level in capitals as the log lines show it: ERROR, WARN, INFO, DEBUG, TRACE.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& out) override {
    std::string_view text;
    switch (message.level) {
      case spdlog::level::trace:
        text = "TRACE";
        break;
      case spdlog::level::debug:
        text = "DEBUG";
        break;
      case spdlog::level::info:
        text = "INFO";
        break;
      case spdlog::level::warn:
        text = "WARN";
        break;
      // Error and critical records both come out as ERROR.
      default:
        text = "ERROR";
        break;
    }
    out.append(text.data(), text.data() + text.size());
  }
  // spdlog clones a formatter together with its custom flags when it hands out copies; this flag
  // has no state, so a new one is equal.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

} // namespace

spdlog::level::level_enum log_level_from(std::optional<std::string_view> value) {
  if (!value) return spdlog::level::info;
  std::string lower(*value);
  // The cast to unsigned char matters: tolower is undefined for a negative char, which a non-ASCII
  // byte can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 6> kLevels{{
      {"off", spdlog::level::off},
      {"error", spdlog::level::err},
      {"warn", spdlog::level::warn},
      {"info", spdlog::level::info},
      {"debug", spdlog::level::debug},
      {"trace", spdlog::level::trace},
  }};
  // The whole name must match: "WARN" becomes "warn" and is found, while "warning" or an empty
  // value falls through to info.
  for (const auto& [name, level] : kLevels) {
    if (lower == name) return level;
  }
  return spdlog::level::info;
}

std::string log_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // An empty variable counts as unset.
  if (data_home != nullptr && *data_home != '\0') {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    // Without HOME the folder is relative to the working directory:
    // "./.local/share/corvella/logs".
    base = std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share";
  }
  return (base / "corvella" / "logs").string();
}

Result<void, LoggingError> install_logging() {
  const char* filter = std::getenv("SPDLOG_LEVEL");
  const auto level = log_level_from(filter != nullptr ? std::optional<std::string_view>(filter) : std::nullopt);
  try {
    // Passing an error code keeps a file system error from throwing here.
    std::error_code ignored;
    std::filesystem::create_directories(log_folder(), ignored);
    LogOptions options;
    options.target = LogTarget::StandardOutput;
    options.file_path = (std::filesystem::path(log_folder()) / "corvella.log").string();
    options.max_file_bytes = 40'000;
    init_logging(options);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag is added first because set_pattern compiles the pattern at once and must already
    // know "%*".
    formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    spdlog::set_formatter(std::move(formatter));
    spdlog::set_level(level);
    // Records from info upwards are flushed as they are written; debug and trace records may wait
    // in the buffer.
    spdlog::flush_on(spdlog::level::info);
  } catch (const std::exception& e) {
    return fail(LoggingError{e.what()});
  }
  return {};
}

} // namespace corvella::app
