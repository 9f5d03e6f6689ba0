#pragma once

// Dictation's audio host on Linux: the PulseAudio client library, which also reaches PipeWire desktops
// through pipewire-pulse. Input devices are the server's sources less the monitors of its outputs,
// named by their descriptions; the server's default source is the default. A stream records in the
// source's own sample format and may not be moved to another source, so a removed source fails it
// (the capture records `NoDevice`) instead of silently recording from elsewhere.
//
// Linux desktops have no per-application microphone permission; a server that refuses this program's
// connection answers `Denied`.

#include <memory>

#include "dictation/audio/audio_host.hpp"

namespace corvella::dictation_bridge {

// Each operation opens its own connection to the server named by the environment (PULSE_SERVER or the
// session's default); a stream keeps its connection until it is dropped.
std::shared_ptr<dictation::AudioHost> pulse_audio_host();

} // namespace corvella::dictation_bridge
