#pragma once

// Where native code sends named events with a JSON payload for the user interface: the desktop shell
// delivers them to every window; tests record them. Implementations must be safe to call from any
// thread. Emitting never fails the work that emits: a sender ignores what `emit` throws.

#include <string_view>

#include "util/json.hpp"

namespace corvella {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
};

// Where work that runs without windows sends its events: nowhere.
class DroppingEventSink final : public EventSink {
 public:
  void emit(std::string_view, const OrderedJson&) override {}
};

// Emits and ignores a failure, which is logged at debug level as "<log_tag> Emitting <event> failed: ...".
void emit_quietly(EventSink& events, std::string_view event, const OrderedJson& payload, std::string_view log_tag);

} // namespace corvella
