#pragma once

// An event sink that keeps every event it receives, in order, for tests to inspect. Safe to emit to
// from any thread.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/event_sink.hpp"

namespace corvella::test {

class EventRecorder : public EventSink {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, OrderedJson>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Forgets the events received so far.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // The payloads of the events with this name, in order.
  std::vector<OrderedJson> payloads(std::string_view name) const {
    std::vector<OrderedJson> out;
    for (const auto& [event, payload] : events())
      if (event == name) out.push_back(payload);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, OrderedJson>> events_;
};

} // namespace corvella::test
