#pragma once

// The commands of the microphone in the dictation settings: the device list and the microphone test.
// The test's start and stop open and close a device, so they run as tasks off the main thread; the
// composition root gives them the program's audio host and its one running-test slot.

#include <memory>

#include "commands/command.hpp"
#include "dictation/audio/audio_host.hpp"
#include "dictation/audio/mic_test.hpp"

namespace corvella::commands {

struct MicrophoneCommands {
  // JSON array of {"name", "isDefault"}.
  CommandBody dictation_list_microphones;
  // `device` (string or null), `token`: the TestedDevice, or the failure text as a JSON string.
  CommandBody dictation_mic_test_start;
  // `token`: null in every case.
  CommandBody dictation_mic_test_stop;
};

MicrophoneCommands make_microphone_commands(std::shared_ptr<dictation::AudioHost> host,
                                            std::shared_ptr<dictation::mic_test::Running> running);

// Installs the three bodies into `table`.
class CommandTable;
void install_microphone_commands(CommandTable& table, const MicrophoneCommands& commands);

} // namespace corvella::commands
