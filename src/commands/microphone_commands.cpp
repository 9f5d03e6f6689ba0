/*
 * Builds the bodies that list the input devices and that start and stop a microphone test, and
 * puts them into a command table. The bodies share ownership of the audio host and the
 * running-test slot through the pointers they capture. Start and stop work on the same slot, and
 * both pass it the token that the caller sent.
 */
#include "commands/microphone_commands.hpp"

#include "commands/command_table.hpp"
#include "dictation/audio/mic.hpp"

namespace corvella::commands {

MicrophoneCommands make_microphone_commands(std::shared_ptr<dictation::AudioHost> host,
                                            std::shared_ptr<dictation::mic_test::Running> running) {
  MicrophoneCommands commands;
  commands.dictation_list_microphones = [host](const CommandContext&, const ArgReader&) -> CommandAnswer {
    OrderedJson list = OrderedJson::array();
    for (const auto& microphone : dictation::list_input_devices(*host)) list.push_back(microphone.to_json());
    return list;
  };
  commands.dictation_mic_test_start = [running](const CommandContext& context, const ArgReader& args) -> CommandAnswer {
    const auto device = TRY(args.optional<std::string>("device"));
    const auto token = TRY(args.required<std::string>("token"));
    // Where commands run without pages, the levels go nowhere.
    EventSink& events = context.events != nullptr ? *context.events : dictation::mic_test::dropping_sink();
    auto started = running->start(events, device, token);
    // The error's text is copied into a string of its own, so the answer doesn't depend on the
    // lifetime of `started`.
    if (!started) return fail(CommandFailure::text(std::string(started.error().text)));
    return started->to_json();
  };
  commands.dictation_mic_test_stop = [running](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto token = TRY(args.required<std::string>("token"));
    // The result of stop is dropped on purpose: once the token has been read, the answer is null
    // whatever stop reports.
    static_cast<void>(running->stop(token));
    return OrderedJson(nullptr);
  };
  return commands;
}

void install_microphone_commands(CommandTable& table, const MicrophoneCommands& commands) {
  // The names are plain strings that the compiler can't check against the table.
  table.replace_body("dictation_list_microphones", commands.dictation_list_microphones);
  table.replace_body("dictation_mic_test_start", commands.dictation_mic_test_start);
  table.replace_body("dictation_mic_test_stop", commands.dictation_mic_test_stop);
}

} // namespace corvella::commands
