#include "commands/command.hpp"

namespace corvella::commands {

const Json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

CommandFailure ArgReader::missing(std::string_view key) const {
  return CommandFailure::text(fmt::format("command {} missing required key {}", command_, key));
}

CommandFailure ArgReader::invalid(std::string_view key, const JsonError& error) const {
  return CommandFailure::text(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, error.message));
}

CommandAnswer not_available_yet(std::string_view command) {
  return fail(CommandFailure::app(AppError::internal(fmt::format("{} is not available yet", command))));
}

} // namespace corvella::commands
