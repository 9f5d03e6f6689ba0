#pragma once

// What a chat turn hands to everything it runs so that progress reaches the user interface: the sink
// through which events go to every window, and the chat session the turn belongs to. The tool round,
// the approval waits and the approved forms import all emit through it.

#include <string>

#include "util/event_sink.hpp"

namespace corvella::engine {

struct StreamingContext {
  // Never null; the sink outlives every turn that uses it (the desktop shell's, or a test's recorder).
  EventSink* events = nullptr;
  std::string session_id;
};

} // namespace corvella::engine
