#pragma once

// The feed's changes on their way to the page, off the feed's loop. The loop hands each change over and
// goes back to its socket at once; one worker thread checks the changes' audience (which may ask the
// backend, within the lookups' own time limit) and emits their page events, in the order they came.
//
//   ChangeWorker worker(events, ChangeAudience(user_id, lookups));
//   handle_message(text, events, channel, worker.handoff());
//
// Destroying the worker ends it after the change in hand; the changes still queued are not delivered
// (the feed is stopping, and a page that reconnects reads its lists afresh).

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "realtime/change_audience.hpp"
#include "realtime/change_dispatch.hpp"
#include "realtime/feed_records.hpp"
#include "util/event_sink.hpp"

namespace corvella::realtime {

class ChangeWorker {
 public:
  // `events` must outlive the worker.
  ChangeWorker(EventSink& events, ChangeAudience audience);
  ~ChangeWorker();
  ChangeWorker(const ChangeWorker&) = delete;
  ChangeWorker& operator=(const ChangeWorker&) = delete;

  void push(PostgresChange change);
  ChangeHandoff handoff() {
    return [this](PostgresChange change) { push(std::move(change)); };
  }

 private:
  void run(std::stop_token stop);

  EventSink& events_;
  ChangeAudience audience_;
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<PostgresChange> queue_;
  // Last: started once everything it reads is there, and joined first.
  std::jthread thread_;
};

} // namespace corvella::realtime
