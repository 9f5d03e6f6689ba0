/*
 * Reads and replaces the Vireon tool's settings; reading goes straight to the stored settings,
 * while configuring also needs the tool object from the given source.
 */
#include "commands/vireon_tool_commands.hpp"

#include "vireon/vireon_tool_settings.hpp"

namespace corvella::commands {

VireonToolCommands make_vireon_tool_commands(VireonToolSource tool) {
  VireonToolCommands commands;

  commands.get_vireon_config = [](const CommandContext&, const ArgReader&) -> CommandAnswer {
    return OrderedJson(TRY(vireon::read_vireon_tool_settings()));
  };

  commands.configure_vireon = [tool](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    vireon::VireonSettingsRequest request;
    request.host = TRY(args.required<std::string>("host"));
    // The port is held in 16 bits, so 65535 is the highest value it can take.
    request.port = TRY(args.required<std::uint16_t>("port"));
    request.database = TRY(args.required<std::string>("database"));
    request.username = TRY(args.required<std::string>("username"));
    request.password = TRY(args.required<std::string>("password"));
    request.ssl_mode = TRY(args.required<std::string>("sslMode"));
    // The tool is fetched only after every argument has been read, so an incomplete request never
    // invokes the source. The temporary shared pointer keeps the tool alive during the call.
    TRY(vireon::configure_vireon_tool(*tool(), request));
    return OrderedJson(nullptr);
  };

  return commands;
}

} // namespace corvella::commands
