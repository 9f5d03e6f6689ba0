/*
 * Runs the desktop's key events through one shared reader and hands the resulting actions to the
 * dictation task by way of a queue and a forwarding thread. Actions are queued while the monitor's
 * lock is still held, so they keep the order in which the events were judged. The card's close
 * click has its own state and lock: each operation on it works out under the lock whether the area
 * changed and tells the listener after releasing it. A second thread withdraws the area when the
 * card's time runs out without any event.
 */
#include "dictation/keys/key_monitor.hpp"

#include <pthread.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "util/channel.hpp"

namespace corvella::dictation {

namespace {

struct Queued {
  Action action;
  // Carried along so that the log line is written by the forwarding thread and not in the event
  // path.
  std::optional<KeyEvidence> evidence;
};

using ActionChannel = Channel<Queued>;

// The one process-wide queue. The sending end stays for the process's life; the receiving end is taken
// out once, by the start that succeeds.
struct ActionQueue {
  std::mutex send_mutex;
  std::shared_ptr<ActionChannel> sending;
  std::mutex receive_mutex;
  // Emptied by the start that takes the channel, which is how later starts know to answer
  // AlreadyStarted.
  std::optional<std::shared_ptr<ActionChannel>> receiving;
};

ActionQueue& action_queue() {
  static ActionQueue queue = [] {
    auto channel = std::make_shared<ActionChannel>();
    return ActionQueue{.send_mutex = {}, .sending = channel, .receive_mutex = {}, .receiving = channel};
  }();
  return queue;
}

struct Monitor {
  std::mutex mutex;
  KeyReader reader;
  // The full set stays untouched here; the matcher gets copies, so the paste slot can be put back
  // after it was removed.
  Slots configured = Slots::configured();
  bool paste_ready = false;
};

Monitor& monitor() {
  static Monitor instance;
  return instance;
}

struct Card {
  std::mutex mutex;
  CardClose close;
  std::function<void(std::optional<Rect>)> listener;
  // What the listener was last told; empty if that was none or if the listener is new.
  std::optional<Rect> reported;
  // Wakes the thread "dictation-card", which reports the area gone once the card's time runs out (else
  // the indicator would keep taking clicks on it until the next state).
  std::condition_variable_any deadline_changed;
  bool timer_started = false;

  // The area to report when it changed, taken under the lock and reported after it.
  std::optional<std::function<void()>> area_change() {
    if (close.armed_until()) start_timer();
    // Notified even if the area is the same, because the deadline may have moved and the thread
    // sleeps until the old one.
    deadline_changed.notify_all();
    const std::optional<Rect> now = close.armed_area(KeyClock::now());
    const bool same = now.has_value() == reported.has_value() &&
                      (!now || (now->x == reported->x && now->y == reported->y && now->width == reported->width &&
                                now->height == reported->height));
    // Without a listener `reported` stays as it is, so it does not claim a report that was not
    // made.
    if (same || !listener) return std::nullopt;
    reported = now;
    // The closure holds its own copies, so it stays valid if another thread replaces the listener
    // after the unlock.
    return [listener = listener, now] { listener(now); };
  }
  void start_timer();
};

void report(const std::optional<std::function<void()>>& change) {
  if (change) (*change)();
}

// Never destroyed: the thread "dictation-card" waits on it until the process ends.
Card& card() {
  static Card* const instance = new Card();
  return *instance;
}

// Expects the caller to hold the mutex; the new thread waits for it before it first looks at the
// card.
void Card::start_timer() {
  if (timer_started) return;
  try {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "dictation-card");
      std::unique_lock lock(mutex);
      while (true) {
        // Read afresh after each wake, so a spurious wake or a moved deadline just leads to
        // another look.
        const auto until = close.armed_until();
        // With no deadline, or no area standing with the listener, there is nothing to withdraw.
        if (!until || !reported) {
          deadline_changed.wait(lock);
          continue;
        }
        if (KeyClock::now() < *until) {
          deadline_changed.wait_until(lock, *until);
          continue;
        }
        auto change = area_change();
        // The listener runs unlocked, so it may itself call show_card or card_close_at, which take
        // this mutex.
        lock.unlock();
        report(change);
        lock.lock();
        // Nothing more to report until the card changes.
        if (!change) deadline_changed.wait(lock);
      }
    }).detach();
    // Set only once the thread exists, so after a failed creation the next change with a deadline
    // tries again.
    timer_started = true;
  } catch (const std::system_error&) {
    // Without the thread the area still goes with the card's next change.
  }
}

void enqueue_caused(Action action, std::optional<KeyEvidence> evidence) {
  ActionQueue& queue = action_queue();
  std::lock_guard lock(queue.send_mutex);
  (void)queue.sending->send(Queued{action, std::move(evidence)});
}

void enqueue(std::optional<Action> action) {
  if (action) enqueue_caused(*action, std::nullopt);
}

void forward_actions(const std::shared_ptr<ActionChannel>& receiving, const KeyActionSender& sender) {
  pthread_setname_np(pthread_self(), "dictation-keys");
  while (auto item = receiving->receive()) {
    if (item->evidence) spdlog::info("[DICTATION] {}", item->evidence->text());
    // A task that is gone drops the action; the monitor keeps working.
    (void)sender(KeyActionMsg{item->action, KeyClock::now()});
  }
}

} // namespace

std::string_view fn_error_name(FnError error) {
  switch (error) {
    case FnError::NoAccessibility:
      return "NoAccessibility";
    case FnError::TapCreateFailed:
      return "TapCreateFailed";
    case FnError::AlreadyStarted:
      return "AlreadyStarted";
  }
  return "?";
}

Result<std::monostate, FnError> start_monitor(DictationBridge& bridge, KeyActionSender sender) {
  ActionQueue& queue = action_queue();
  // Held across the bridge's start, so that of two simultaneous calls the second waits and then
  // sees whether the receiving end is gone.
  std::unique_lock lock(queue.receive_mutex);
  if (!queue.receiving) return fail(FnError::AlreadyStarted);
  // Set before the monitor starts, so the first event already finds them. The key_down wrapper
  // reorders the arguments: the bridge passes the pid third, on_key_down takes it last.
  bridge.set_callbacks(
      KeyCallbacks{.flags = on_flags,
                   .key_down = [](std::uint16_t code, bool repeat, std::int32_t pid, std::int64_t state,
                                  std::int64_t user_data) { return on_key_down(code, repeat, state, user_data, pid); },
                   .key_up = on_key_up,
                   .tap_revived = on_tap_revived,
                   .mouse_down = on_mouse_down,
                   .mouse_up = on_mouse_up});
  const std::int32_t started = bridge.start_fn_monitor();
  // On both of these refusals the receiving end is still in the queue for another attempt.
  if (started == kMonitorNotTrusted) return fail(FnError::NoAccessibility);
  if (started != kMonitorStarted) return fail(FnError::TapCreateFailed);
  std::shared_ptr<ActionChannel> receiving = std::move(*queue.receiving);
  // Moving from the pointer leaves the optional filled with a null pointer; only reset() makes the
  // check at the top fail.
  queue.receiving.reset();
  lock.unlock();
  try {
    std::thread(forward_actions, std::move(receiving), std::move(sender)).detach();
  } catch (const std::system_error&) {
    return fail(FnError::TapCreateFailed);
  }
  return std::monostate{};
}

void on_flags(std::uint64_t flags) {
  Monitor& m = monitor();
  std::lock_guard lock(m.mutex);
  enqueue(m.reader.flags(flags, KeyClock::now()));
}

bool on_key_down(std::uint16_t key_code, bool repeat, std::int64_t source_state, std::int64_t user_data,
                 std::int32_t pid) {
  Monitor& m = monitor();
  std::lock_guard lock(m.mutex);
  const KeyDecision decision = m.reader.key_down(key_code, repeat, KeyClock::now());
  if (decision.action) {
    std::optional<KeyEvidence> evidence;
    // Only a cancel carries evidence, which puts the origin of the key event that ended a
    // dictation into the log.
    if (*decision.action == Action::Cancel) evidence = KeyEvidence{source_state, user_data, pid, key_code};
    enqueue_caused(*decision.action, std::move(evidence));
  }
  // Independent of the action: the reader's verdict on the key is returned even when nothing was
  // queued.
  return decision.swallow;
}

bool on_key_up(std::uint16_t key_code) {
  Monitor& m = monitor();
  std::lock_guard lock(m.mutex);
  return m.reader.key_up(key_code);
}

void on_tap_revived(std::uint64_t flags) {
  Monitor& m = monitor();
  std::lock_guard lock(m.mutex);
  enqueue(m.reader.tap_revived(flags, KeyClock::now()));
}

bool on_mouse_down(double x, double y) {
  bool swallow = false;
  std::optional<std::function<void()>> change;
  {
    Card& c = card();
    std::lock_guard lock(c.mutex);
    swallow = c.close.mouse_down(x, y, KeyClock::now());
    // Comes after the click is judged, so that whatever the click did to the card is included in
    // the report.
    change = c.area_change();
  }
  report(change);
  // CARD is released before the queue is touched.
  if (swallow) enqueue_caused(Action::DismissCard, std::nullopt);
  return swallow;
}

bool on_mouse_up() {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  return c.close.mouse_up();
}

void set_paste_ready(bool ready) {
  Monitor& m = monitor();
  std::lock_guard lock(m.mutex);
  m.paste_ready = ready;
  // Starts from the full set each time, so ready = true restores the paste slot and false removes
  // it from the copy alone.
  Slots slots = m.configured;
  if (!ready) slots.paste_last.reset();
  m.reader.matcher().set_slots(slots);
}

void end_hands_free() {
  Monitor& m = monitor();
  std::lock_guard lock(m.mutex);
  m.reader.matcher().end_hands_free();
}

void show_card(std::optional<std::string> kind) {
  std::optional<std::function<void()>> change;
  {
    Card& c = card();
    std::lock_guard lock(c.mutex);
    c.close.show(std::move(kind), KeyClock::now());
    change = c.area_change();
  }
  report(change);
}

void card_close_at(std::string_view kind, const Rect& area) {
  std::optional<std::function<void()>> change;
  {
    Card& c = card();
    std::lock_guard lock(c.mutex);
    c.close.close_at(kind, area);
    change = c.area_change();
  }
  report(change);
}

void on_card_area(std::function<void(std::optional<Rect>)> listener) {
  Card& c = card();
  std::lock_guard lock(c.mutex);
  c.listener = std::move(listener);
  // Forgets what the previous listener was told, so the next card operation that finds an armed
  // area reports it to the new one, even if unchanged. Nothing is reported by this call itself.
  c.reported.reset();
}

MonitorView monitor_view() {
  Monitor& m = monitor();
  // One lock covers both values, so the phase and the paste flag belong to the same moment.
  std::lock_guard lock(m.mutex);
  return MonitorView{m.reader.matcher().phase(), m.paste_ready};
}

} // namespace corvella::dictation
