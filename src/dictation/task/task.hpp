#pragma once

// The dictation task: the one owner of a dictation's mutable state. One thread ("dictation-task")
// takes the task's messages one at a time from an unbounded channel, hands key actions and posted
// events to the controller and carries out the commands it answers (microphone, queues, forwarder,
// relay session, typing, history, indicator); everything that waits on the network (`prepare`, the
// ticket step, the release step, the history save) runs as a job on the program's worker pool and
// reports back with a message. The refresh timer is a thread of its own that waits on a condition with
// a stop token.
//
// How a shell drives it:
//
//   auto shared = std::make_shared<TaskShared>();   // ENABLED, organisation, choice, microphone, HAS_LAST
//   shared->set_enabled(settings.enabled);
//   Task task(TaskParts{.access = program_dictation_access(), .bridge = bridge, .audio = host,
//                       .shared = shared, .events = events, .spawn = [&pool](auto job) { pool.spawn(job); },
//                       .hooks = {.place_indicator = ..., .record_first_success = ...},
//                       .first_success_saved = settings.ever_succeeded});
//   task.sender().send(msg::Prepare{0, Trigger::Start});    // "start", "organization", "enabled", "wake"
//   start_monitor(*bridge, task.sender().key_sender());     // the key monitor's actions
//   shared->set_organization("org-1"); shared->set_choice(choice); shared->set_microphone(name);
//   ...
//   task.stop();                                            // or the destructor; ends the press first
//
// The shell owns ENABLED and the organisation, choice and microphone slots (TaskShared) and sends only
// `Prepare` (generation 0). The task emits every state on "dictation://state" through `events` and
// keeps the key monitor's card, paste-last slot and hands-free mode in step.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "dictation/audio/audio_host.hpp"
#include "dictation/keys/bridge.hpp"
#include "dictation/keys/key_monitor.hpp"
#include "dictation/keys/keys.hpp"
#include "dictation/logic/controller.hpp"
#include "dictation/relay/relay.hpp"
#include "dictation/task/state.hpp"
#include "dictation/web/http_client.hpp"
#include "dictation/web/ticket.hpp"
#include "util/channel.hpp"
#include "util/event_sink.hpp"

namespace corvella::dictation {

namespace mic_test {
class Running;
}

// Why a `prepare` runs; the names are what its "ready" line prints.
enum class Trigger : std::uint8_t { Start = 0, Organization = 1, Enabled = 2, Expiry = 3, Wake = 4 };
// "start", "organization", "enabled", "expiry", "wake".
std::string_view trigger_name(Trigger trigger);

// The task's messages. Every message of one dictation carries its dictation id; the loop drops those of
// an id that is no longer current (a stale ticket is released instead).
namespace msg {
// A key action of the key monitor, with the instant the key thread forwarded it.
struct Key {
  KeyInstant at;
  Action action = Action::Start;
};
// A controller event for one dictation (the task's own results, the relay session, the ticket step).
struct Posted {
  Event event;
  std::uint64_t dictation = 0;
};
// The ticket step's success.
struct TicketReady {
  // The held relay pass was still good (else a new one was fetched, in `pass_ms`).
  bool pass_kept = false;
  std::uint64_t pass_ms = 0;
  std::uint64_t token_ms = 0;
  std::uint64_t ticket_ms = 0;
  Ticket ticket;
  RelayPass pass;
  std::uint64_t dictation = 0;
};
// Runs `prepare`; the shell sends generation 0, which is accepted for every trigger but "expiry".
struct Prepare {
  std::uint64_t generation = 0;
  Trigger trigger = Trigger::Start;
};
// `prepare`'s request for the refresh timer.
struct Schedule {
  std::uint64_t seconds = 0;
  std::uint64_t generation = 0;
};
} // namespace msg

using Msg = std::variant<msg::Key, msg::Posted, msg::TicketReady, msg::Prepare, msg::Schedule>;
using MsgChannel = Channel<Msg>;

// The sending end of the task's channel; copies share it. Sending never waits; after the task stopped
// a message is dropped silently (false).
class TaskSender {
 public:
  explicit TaskSender(std::shared_ptr<MsgChannel> channel) : channel_(std::move(channel)) {}
  bool send(Msg message) const { return channel_->send(std::move(message)); }
  // The key monitor's sender (start_monitor).
  KeyActionSender key_sender() const;

 private:
  std::shared_ptr<MsgChannel> channel_;
};

// The values the shell sets and the task reads, each behind its own short lock.
class TaskShared {
 public:
  // ENABLED: dictation switched on.
  void set_enabled(bool on) { enabled_.store(on); }
  // The old value.
  bool exchange_enabled(bool on) { return enabled_.exchange(on); }
  bool enabled() const { return enabled_.load(); }
  // HAS_LAST: a transcript was saved in this process (only ever goes to true).
  bool has_last() const { return has_last_.load(); }
  void set_has_last() { has_last_.store(true); }

  // The organisation tickets are requested for; none while the user interface reports none.
  void set_organization(std::optional<std::string> id);
  std::optional<std::string> organization() const;
  void set_choice(Choice choice);
  Choice choice() const;
  // MICROPHONE: the device the next capture opens; none: the system default.
  void set_microphone(std::optional<std::string> name);
  std::optional<std::string> microphone() const;

 private:
  std::atomic<bool> enabled_{false};
  std::atomic<bool> has_last_{false};
  mutable std::mutex organization_mutex_;
  std::optional<std::string> organization_;
  mutable std::mutex choice_mutex_;
  Choice choice_;
  mutable std::mutex microphone_mutex_;
  std::optional<std::string> microphone_;
};

// The relay pass holder: one pass per process, its lock held across a whole check-and-fetch so that
// concurrent steps fetch at most one pass.
struct PassHolder {
  std::mutex mutex;
  std::optional<RelayPass> pass;
};

// The pending-release list: session id to the ticket's "expiresAt" (none when unknown), for every
// ticket whose release was asked for and not settled. Its lock is held for single operations only.
struct PendingReleases {
  mutable std::mutex mutex;
  std::map<std::string, std::optional<std::string>> entries;

  void put(const std::string& session_id, std::optional<std::string> expires_at);
  std::map<std::string, std::optional<std::string>> snapshot() const;
  // Whether the entry is there; with its expiry when it is.
  std::optional<std::optional<std::string>> find(const std::string& session_id) const;
  bool empty() const;
};

// Removes the entry; whether it was there.
bool take_pending(PendingReleases& pending, const std::string& session_id);

// What the task asks of the shell's windows and settings file.
struct TaskHooks {
  // Places the indicator window by the focused application; the error text when it could not.
  std::function<std::optional<std::string>()> place_indicator;
  // Told when the indicator turns idle (false) or has something to show again (true).
  std::function<void(bool)> indicator_shows;
  // Records in "dictation.json" that a dictation succeeded; the error text when it could not.
  std::function<std::optional<std::string>()> record_first_success;
};

// The waits and limits of the network steps; tests shorten them.
struct TaskTimings {
  // Before the second and third release attempt (spread per ticket by release_wait).
  std::chrono::nanoseconds release_second{std::chrono::seconds(2)};
  std::chrono::nanoseconds release_third{std::chrono::seconds(8)};
  std::chrono::milliseconds release_limit{std::chrono::seconds(10)};
  // A pending ticket released before the next ticket request.
  std::chrono::milliseconds pending_release_limit{std::chrono::seconds(3)};
  // The shortest wait before the next `prepare` when a pass or token has no more than the margin left,
  // so that short-lived passes are not fetched back to back.
  std::chrono::seconds refresh_floor{30};
};

using Spawn = std::function<void(std::function<void()>)>;

// Everything the task is built from; the shell makes one of each per process.
struct TaskParts {
  // The person's token (taken one step at a time), the web platform's base and the dictation client.
  DictationAccess access;
  std::shared_ptr<DictationBridge> bridge;
  std::shared_ptr<AudioHost> audio;
  std::shared_ptr<TaskShared> shared;
  // Receives "dictation://state"; must outlive the task.
  std::shared_ptr<EventSink> events;
  // Runs a job on the program's worker pool; a job that is never run only loses its report.
  Spawn spawn;
  TaskHooks hooks;
  // The settings already say everSucceeded.
  bool first_success_saved = false;
  // The running microphone test, stopped when a dictation begins; none: no test to stop.
  std::shared_ptr<mic_test::Running> mic_tests;
  // Shared with the steps; made here when not given.
  std::shared_ptr<PassHolder> pass_holder;
  std::shared_ptr<PendingReleases> pending;
  TaskTimings timings;
  RelayLimits relay;
};

class Task {
 public:
  // Starts the thread "dictation-task" with a fresh channel.
  explicit Task(TaskParts parts);
  // stop().
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  TaskSender sender() const { return TaskSender(channel_); }
  // Ends the loop (messages still queued are dropped), stops the refresh timer and ends a running press
  // (capture stopped and joined, queues closed). Steps still running on the pool report into the closed
  // channel, which drops their messages. Idempotent; not from the task's own thread.
  void stop();

  struct State;

 private:
  std::shared_ptr<MsgChannel> channel_;
  std::unique_ptr<State> state_;
  std::thread thread_;
};

} // namespace corvella::dictation
