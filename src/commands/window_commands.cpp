#include "commands/window_commands.hpp"

#include "platform/url_opener.hpp"

namespace corvella::commands {

CommandAnswer open_url_command(const CommandContext&, const ArgReader& args) {
  auto url = TRY(args.required<std::string>("url"));
  auto opened = platform::open_url(url);
  if (!opened) return fail(CommandFailure::text(opened.error()));
  return OrderedJson(nullptr);
}

} // namespace corvella::commands
