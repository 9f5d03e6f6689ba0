#pragma once

// Dictation in the program: the Linux bridge with the person's hold key, the indicator window behind
// the shell's DictationApp, the card's close area as the indicator's input region, and the start of
// the dictation shell once the run environment is resolved.

#include <memory>

#include "dictation/audio/audio_host.hpp"
#include "dictation/audio/mic_test.hpp"
#include "dictation/shell/shell.hpp"
#include "platform/shell.hpp"
#include "util/event_sink.hpp"
#include "util/worker_pool.hpp"

namespace corvella::app {

// The indicator window of this shell; any thread (the work runs on the main loop, and a caller on the
// main loop runs it at once).
std::shared_ptr<dictation::DictationApp> shell_dictation_app(platform::Shell& shell);

// Main thread, from the setup hook: installs the bridge and the hold-key rule, makes the armed close
// area the indicator's input region, and starts dictation (nothing happens in "local").
void start_dictation(platform::Shell& shell, WorkerPool& pool, std::shared_ptr<EventSink> events,
                     std::shared_ptr<dictation::AudioHost> audio,
                     std::shared_ptr<dictation::mic_test::Running> mic_tests);

} // namespace corvella::app
