#include "commands/command.hpp"

namespace corvella::commands {

namespace {

// A command's arguments that are no object are read as an object without keys.
const Json& object_or_empty(const Json& args) {
  static const Json kNoKeys = Json::object();
  return args.is_object() ? args : kNoKeys;
}

} // namespace

ArgReader::ArgReader(std::string_view command, const Json& args)
    : args_(args), fields_(*RecordReader::object(object_or_empty(args), command, Wording::Command)) {}

CommandAnswer not_available_yet(std::string_view command) {
  return fail(CommandFailure::app(AppError::internal(fmt::format("{} is not available yet", command))));
}

} // namespace corvella::commands

namespace corvella::commands {

OrderedJson bytes_reply(std::string_view bytes) {
  return OrderedJson::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

} // namespace corvella::commands
