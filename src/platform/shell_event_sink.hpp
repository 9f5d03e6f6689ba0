#pragma once

// The shell as the program's event sink: every event goes to every window, its payload's keys in the
// order they were written. An event the shell cannot deliver (the loop has ended) is dropped, as
// every sender treats a failed emission.

#include "platform/shell.hpp"
#include "util/event_sink.hpp"

namespace corvella::platform {

class ShellEventSink final : public EventSink {
 public:
  explicit ShellEventSink(Shell& shell) : shell_(shell) {}
  void emit(std::string_view event, const OrderedJson& payload) override { (void)shell_.emit_ordered(event, payload); }

 private:
  Shell& shell_;
};

} // namespace corvella::platform
