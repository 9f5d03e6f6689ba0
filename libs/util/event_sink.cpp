/*
 * Wraps a single emit call so that its exceptions stop here; one not derived from std::exception
 * leaves no log line.
 */
#include "util/event_sink.hpp"

#include <spdlog/spdlog.h>

namespace corvella {

void emit_quietly(EventSink& events, std::string_view event, const OrderedJson& payload, std::string_view log_tag) {
  try {
    events.emit(event, payload);
  } catch (const std::exception& ex) {
    spdlog::debug("{} Emitting {} failed: {}", log_tag, event, ex.what());
  } catch (...) {
  }
}

} // namespace corvella
