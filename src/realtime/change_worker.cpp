#include "realtime/change_worker.hpp"

#include <utility>

namespace corvella::realtime {

ChangeWorker::ChangeWorker(EventSink& events, ChangeAudience audience)
    : events_(events), audience_(std::move(audience)), thread_([this](std::stop_token stop) { run(stop); }) {}

ChangeWorker::~ChangeWorker() {
  thread_.request_stop();
  ready_.notify_all();
}

void ChangeWorker::push(PostgresChange change) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(change));
  }
  ready_.notify_one();
}

void ChangeWorker::run(std::stop_token stop) {
  while (true) {
    PostgresChange change;
    {
      std::unique_lock lock(mutex_);
      // A stop ends the worker even with changes queued: the feed is going, and a page that connects
      // again reads its lists afresh.
      if (!ready_.wait(lock, stop, [this] { return !queue_.empty(); }) || stop.stop_requested()) return;
      change = std::move(queue_.front());
      queue_.pop_front();
    }
    dispatch_change(change, events_, audience_);
  }
}

} // namespace corvella::realtime
