/*
 * Runs dictation on one thread that owns the controller and the resources of the current press,
 * and hands network work to spawned steps. Task::State::run takes messages one at a time; keys and
 * posted events pass through handle_as to the controller, and execute carries out the commands it
 * returns, often posting further events into the same channel. Steps fetch the token, pass and
 * ticket and answer with the dictation id or prepare generation they were started with, so that
 * late answers can be told apart. Stopping closes the channel and joins the thread, and a step
 * still running then reports into the closed channel.
 */
#include "dictation/task/task.hpp"

#include <array>
#include <condition_variable>
#include <exception>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <spdlog/spdlog.h>

#include "dictation/audio/mic.hpp"
#include "dictation/audio/mic_test.hpp"
#include "dictation/logic/inject.hpp"
#include "dictation/logic/press_log.hpp"
#include "dictation/web/history.hpp"
#include "dictation/web/readiness.hpp"
#include "util/cancellation.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace corvella::dictation {

std::string_view trigger_name(Trigger trigger) {
  switch (trigger) {
    case Trigger::Start:
      return "start";
    case Trigger::Organization:
      return "organization";
    case Trigger::Enabled:
      return "enabled";
    case Trigger::Expiry:
      return "expiry";
    case Trigger::Wake:
      return "wake";
  }
  return "start";
}

// The closure holds the channel itself, so it can still be called after the Task and this sender
// are gone.
KeyActionSender TaskSender::key_sender() const {
  return [channel = channel_](KeyActionMsg key) { return channel->send(msg::Key{key.forwarded_at, key.action}); };
}

// The organization, the choice and the microphone have separate locks: each read gives a whole
// value, but two reads together are not one snapshot.
void TaskShared::set_organization(std::optional<std::string> id) {
  std::lock_guard lock(organization_mutex_);
  organization_ = std::move(id);
}
std::optional<std::string> TaskShared::organization() const {
  std::lock_guard lock(organization_mutex_);
  return organization_;
}
void TaskShared::set_choice(Choice choice) {
  std::lock_guard lock(choice_mutex_);
  choice_ = choice;
}
Choice TaskShared::choice() const {
  std::lock_guard lock(choice_mutex_);
  return choice_;
}
void TaskShared::set_microphone(std::optional<std::string> name) {
  std::lock_guard lock(microphone_mutex_);
  microphone_ = std::move(name);
}
std::optional<std::string> TaskShared::microphone() const {
  std::lock_guard lock(microphone_mutex_);
  return microphone_;
}

void PendingReleases::put(const std::string& session_id, std::optional<std::string> expires_at) {
  std::lock_guard lock(mutex);
  // A second put for the same session replaces its expiry, so a ticket is listed once at the most.
  entries[session_id] = std::move(expires_at);
}
// Returns a copy, so a step can walk the entries through slow network calls without the lock and
// take entries out of the real list meanwhile.
std::map<std::string, std::optional<std::string>> PendingReleases::snapshot() const {
  std::lock_guard lock(mutex);
  return entries;
}
// The outer optional is empty when the session is not listed, the inner one when it is listed
// without an expiry. release_with_retries reads the first as already settled.
std::optional<std::optional<std::string>> PendingReleases::find(const std::string& session_id) const {
  std::lock_guard lock(mutex);
  const auto it = entries.find(session_id);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}
bool PendingReleases::empty() const {
  std::lock_guard lock(mutex);
  return entries.empty();
}

// The erase happens under the list's lock, so when two steps settle the same ticket just one of
// them gets true and logs the release.
bool take_pending(PendingReleases& pending, const std::string& session_id) {
  std::lock_guard lock(pending.mutex);
  return pending.entries.erase(session_id) > 0;
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kPassMargin{300};
constexpr seconds kTokenMargin{299};
constexpr seconds kExpiredFor{5};
// Compared with > on whole seconds: 299.9 seconds truncate to 299 and are still too soon, 300 are
// enough.
constexpr seconds kHintEvery{299};
constexpr int kReleaseAttempts = 3;

std::uint64_t ms_between(Clock::time_point from, Clock::time_point to) {
  const auto ms = duration_cast<milliseconds>(to - from).count();
  // A negative difference would wrap to a huge number in the unsigned result, so it counts as 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// "2026-..." that parses and lies at least five seconds in the past; no expiry, or one that does not
// parse, counts as not expired.
bool expired(const std::optional<std::string>& expires_at) {
  if (!expires_at) return false;
  const auto at = parse_rfc3339(*expires_at);
  // The bound is inclusive: a ticket that ended 5 seconds ago counts as expired, one that ended 4
  // seconds ago does not.
  return at && now_utc() - *at >= kExpiredFor;
}

// Decides whether a failed release is worth another attempt. A server status of 503 is tried
// again, one of 404 is not, and the cases not listed give up at once.
bool retryable(const TicketError& error) {
  using C = TicketError::Case;
  switch (error.which) {
    case C::Unreadable:
    case C::Offline:
    case C::NoAnswer:
      return true;
    case C::Server:
      return error.status >= 500;
    default:
      return false;
  }
}

// The one refusal that releasing our own earlier tickets can cure; obtain_after_pending_release
// asks a second time for this alone.
bool in_flight(const TicketError& error) {
  return error.which == TicketError::Case::Quota && error.quota == QuotaKind::InFlight;
}

std::string_view released_word(bool released) {
  return released ? "released" : "nothing left";
}

// The first 8 characters of a session id, for the command lines.
std::string_view short_sid(std::string_view session_id) {
  return utf8_prefix(session_id, 8);
}

std::string choice_debug(const Choice& choice) {
  return fmt::format("Choice {{ mode: {}, language: {} }}", choice.medical ? "Medical" : "General",
                     language_name(choice.language));
}

// The typing target of the desktop bridge: the bridge says whether its keys went out.
class BridgeTypingTarget final : public TypingTarget {
 public:
  explicit BridgeTypingTarget(DictationBridge& bridge) : bridge_(bridge) {}
  std::int32_t frontmost_pid() override { return bridge_.frontmost_pid(); }
  bool secure_input() override { return bridge_.secure_input(); }
  bool accessibility_trusted() override { return bridge_.accessibility_trusted(); }
  void send_backspaces(std::int32_t count) override { bridge_.send_backspaces(count); }
  bool type_text(std::string_view text) override { return bridge_.type_text(without_nul(text)); }

 private:
  // A plain reference: the State that owns this target also holds the bridge in parts, which is
  // declared earlier and so destroyed later.
  DictationBridge& bridge_;
};

void log_write(const WriteRecord& record) {
  spdlog::info("[DICTATION] {}", write_line(record));
}

} // namespace

// What the background steps share with the task; they hold it, so a step that outlives the task only
// reports into a closed channel.
struct Steps {
  DictationAccess access;
  std::shared_ptr<PassHolder> pass_holder;
  std::shared_ptr<PendingReleases> pending;
  // TOKEN_GATE: concurrent steps take the token one after another.
  std::mutex token_gate;
  TaskSender sender;
  TaskTimings timings;
  // The press gate: the dictation id of the running press, 0 while none runs.
  std::atomic<std::uint64_t> current{0};
  // Cancelled when the task stops, so no step waits out a release spacing after that.
  CancellationToken stopping;

  Steps(DictationAccess a, std::shared_ptr<PassHolder> holder, std::shared_ptr<PendingReleases> list, TaskSender s,
        TaskTimings t)
      : access(std::move(a)),
        pass_holder(std::move(holder)),
        pending(std::move(list)),
        sender(std::move(s)),
        timings(t) {}

  // valid_token: the token under TOKEN_GATE; the result unchanged.
  AppResult<std::string> valid_token() {
    // The gate stays locked for the whole call, so a second step waits for the first one's token
    // instead of asking at the same time.
    std::lock_guard lock(token_gate);
    return access.web.access_token();
  }

  struct PassStep {
    bool kept = false;
    std::uint64_t ms = 0;
    RelayPass pass;
  };

  // fresh_pass: keeps a held pass with more than the margin left, else fetches one, all under the
  // holder's lock, so concurrent steps fetch at most one pass.
  Result<PassStep, TicketError> fresh_pass(const std::string& token) {
    std::lock_guard lock(pass_holder->mutex);
    if (pass_holder->pass) {
      const auto expires = parse_rfc3339(pass_holder->pass->expires_at);
      // 301 seconds left keep the held pass, exactly 300 do not. An expiry that does not parse
      // makes the pass count as stale.
      if (expires && *expires - now_utc() > kPassMargin) return PassStep{true, 0, *pass_holder->pass};
    }
    const auto base = access.base();
    if (!base) return fail(TicketError::of(TicketError::Case::Invalid));
    const auto started = Clock::now();
    auto fetched = request_relay_pass(token, *access.http, *base);
    // A failed fetch returns before the holder is touched, so the pass held so far stays there.
    if (!fetched) return fail(fetched.error());
    // The holder gets its copy before the local pass is moved into the result; the reverse order
    // would store a moved-from pass.
    pass_holder->pass = *fetched;
    return PassStep{false, ms_between(started, Clock::now()), std::move(*fetched)};
  }

  void post(Event event, std::uint64_t dictation) { (void)sender.send(msg::Posted{std::move(event), dictation}); }

  // One round of getting ready ahead of a press: it renews the token, makes sure a pass is held,
  // and reports when the next round is due. The generation goes back with the Schedule, so the
  // task can ignore a round that a newer one has overtaken.
  void prepare(Trigger trigger, std::uint64_t generation) {
    const auto name = trigger_name(trigger);
    const auto started = Clock::now();
    const auto token = valid_token();
    const auto token_ms = ms_between(started, Clock::now());
    // Signed out ends the round without a Schedule, so this round arms no timer and getting ready
    // again depends on another Prepare.
    if (!token) {
      spdlog::info(R"([DICTATION] ready {{"trigger":"{}","token_ms":{},"outcome":"signed_out"}})", name, token_ms);
      return;
    }
    std::string pass_text;
    std::uint64_t pass_ms = 0;
    std::optional<SystemTime> next;
    const auto pass = fresh_pass(*token);
    if (pass) {
      pass_text = pass->kept ? "kept" : "fetched";
      pass_ms = pass->ms;
      // Matches the margin in fresh_pass: a pass that expires at 12:00:00 gives 11:55:00, the
      // moment from which it is no longer kept.
      if (const auto expires = parse_rfc3339(pass->pass.expires_at)) next = *expires - kPassMargin;
    } else {
      pass_text = fmt::format("pass_error:{}", pass.error().kind());
    }
    // The earlier deadline wins. With 11:55:00 from the pass, a token that expires at 11:50:00
    // gives 11:45:01 and takes its place. A failed pass still leaves the token's deadline to go
    // by.
    if (const auto exp = readiness::token_expires_at(*token)) {
      const SystemTime deadline = SystemTime(seconds(*exp)) - kTokenMargin;
      if (!next || deadline < *next) next = deadline;
    }
    std::optional<std::uint64_t> next_in_s;
    if (next) {
      // Fractions of a second are cut off. A deadline 40 seconds in the past becomes 0 instead of
      // wrapping to a huge unsigned number, and the floor then applies.
      const auto left = duration_cast<seconds>(*next - now_utc()).count();
      // A pass or token that comes with no more than the margin left would otherwise be fetched again
      // at once, and again: the next round waits at least the floor.
      next_in_s = std::max<std::uint64_t>(left < 0 ? 0 : static_cast<std::uint64_t>(left),
                                          static_cast<std::uint64_t>(timings.refresh_floor.count()));
    }
    spdlog::info(
        R"([DICTATION] ready {{"trigger":"{}","token_ms":{},"pass":"{}","pass_ms":{},"next_in_s":{},"outcome":"{}"}})",
        name, token_ms, pass_text, pass_ms, next_in_s ? std::to_string(*next_in_s) : std::string("null"),
        pass ? "ok" : "failed");
    if (next_in_s) (void)sender.send(msg::Schedule{*next_in_s, generation});
  }

  // obtain_in_order: token, pass, superseded check, ticket.
  void request_ticket(Choice choice, std::string organization_id, std::uint64_t dictation) {
    const auto started = Clock::now();
    const auto token = valid_token();
    const auto token_ms = ms_between(started, Clock::now());
    // Failures go to the controller as a refusal tagged with this dictation, so the task can drop
    // them if another press has begun.
    if (!token) return post(TicketRefused{TicketError::of(TicketError::Case::Unauthorized)}, dictation);
    auto pass = fresh_pass(*token);
    if (!pass) return post(TicketRefused{pass.error()}, dictation);
    // The press may have ended while the token and pass were fetched: end_press sets current to 0
    // and a new press sets its own id. Checking just before the ticket avoids reserving time for
    // nobody; a press that ends after this point is handled by on_ticket_ready, which releases the
    // ticket.
    if (current.load() != dictation) {
      spdlog::info("[DICTATION] superseded press reserved nothing (dictation {})", dictation);
      return;
    }
    const auto ticket_started = Clock::now();
    auto ticket = obtain_after_pending_release(*token, choice, std::move(organization_id));
    if (!ticket) return post(TicketRefused{ticket.error()}, dictation);
    (void)sender.send(msg::TicketReady{pass->kept, pass->ms, token_ms, ms_between(ticket_started, Clock::now()),
                                       std::move(*ticket), std::move(pass->pass), dictation});
  }

  Result<Ticket, TicketError> obtain_after_pending_release(const std::string& token, Choice choice,
                                                           std::string organization_id) {
    const auto base = access.base();
    if (!base) return fail(TicketError::of(TicketError::Case::Invalid));
    // Medical goes out only together with De, En or Fr. For another language the request says
    // false, although the choice itself is unchanged.
    const bool medical_language =
        choice.language == Language::De || choice.language == Language::En || choice.language == Language::Fr;
    const TicketRequest request{std::move(organization_id), choice.language, choice.medical && medical_language};
    auto first = dictation::request_ticket(token, *access.http, *base, request);
    // The result stands unless the refusal was for a ticket in flight and we have one to give
    // back; otherwise a second request would meet the same answer.
    if (first || !in_flight(first.error()) || pending->empty()) return first;
    // The web platform still counts a ticket of ours as in flight: settle what we still owe it, then
    // ask once more.
    for (const auto& [session_id, expires_at] : pending->snapshot()) {
      // An expired ticket needs no release call, so its entry is simply dropped.
      if (expired(expires_at)) {
        take_pending(*pending, session_id);
        continue;
      }
      const auto released =
          dictation::release_ticket(timings.pending_release_limit, *access.http, *base, token, session_id);
      // A failure leaves the entry listed, so the ticket's own release step can still try it.
      // After a success that step may have taken the entry already, and then it is the one that
      // logs.
      if (released) {
        if (take_pending(*pending, session_id))
          spdlog::info("[DICTATION] pending ticket released before the next ({})", released_word(*released));
      } else {
        spdlog::warn("[DICTATION] pending ticket not released before the next ({})", released.error().kind());
      }
    }
    // The second answer is returned as it is, so one press asks twice at the most.
    return dictation::request_ticket(token, *access.http, *base, request);
  }

  // release_with_retries: up to three attempts, spaced per ticket.
  void release_with_retries(const std::string& session_id) {
    // Three attempts have two gaps: attempt 1 waits by index 0 and attempt 2 by index 1. Attempt 3
    // returns before the sleep, so the index stays in range.
    const std::array<std::chrono::nanoseconds, 2> waits{timings.release_second, timings.release_third};
    for (int attempt = 1; attempt <= kReleaseAttempts; ++attempt) {
      // Looked up afresh in each round, because a ticket step may have released or dropped the
      // entry during the wait.
      const auto entry = pending->find(session_id);
      if (!entry) {
        spdlog::info("[DICTATION] ticket released before the next");
        return;
      }
      if (expired(*entry)) {
        take_pending(*pending, session_id);
        spdlog::warn("[DICTATION] ticket not released: it expired first");
        return;
      }
      const auto outcome = attempt_release(session_id);
      if (outcome) {
        if (take_pending(*pending, session_id))
          spdlog::info("[DICTATION] ticket released ({}, attempt {})", released_word(*outcome), attempt);
        else
          spdlog::info("[DICTATION] ticket released before the next");
        return;
      }
      const TicketError& error = outcome.error();
      const bool again = retryable(error);
      if (again) spdlog::warn("[DICTATION] release attempt {}/{} failed ({})", attempt, kReleaseAttempts, error.kind());
      if (!again || attempt == kReleaseAttempts) {
        // Giving up also takes the entry out, so later ticket requests do not spend time on it.
        take_pending(*pending, session_id);
        spdlog::warn("[DICTATION] ticket not released ({}, after {} attempts)", error.kind(), attempt);
        return;
      }
      // A wait cut short by stopping ends the step here with the entry still listed.
      if (!stopping.sleep_for(release_wait(waits[static_cast<std::size_t>(attempt - 1)], session_id))) return;
    }
  }

  Result<bool, TicketError> attempt_release(const std::string& session_id) {
    // Not through TOKEN_GATE: a release never waits behind a ticket step's renewal.
    const auto token = access.web.access_token();
    if (!token) return fail(TicketError::of(TicketError::Case::Unauthorized));
    const auto base = access.base();
    if (!base) return fail(TicketError::of(TicketError::Case::Invalid));
    return dictation::release_ticket(timings.release_limit, *access.http, *base, *token, session_id);
  }
};

// The task thread works on these members once it runs; other threads reach them by message, apart
// from stop, which cancels through steps. The declaration order matters: channel, sender, steps
// and typing_target are initialised in this order, after parts, and read from it.
struct Task::State {
  TaskParts parts;
  std::shared_ptr<MsgChannel> channel;
  TaskSender sender;
  std::shared_ptr<Steps> steps;
  BridgeTypingTarget typing_target;
  Controller controller;

  std::uint64_t generation = 0; // the current dictation id
  std::uint64_t press_count = 0;
  // Numbers the rounds of getting ready, apart from the dictation id, so a new press does not
  // invalidate a scheduled refresh.
  std::uint64_t prepare_generation = 0;
  std::optional<std::jthread> timer;
  // Set when a key-down was not taken, and used up by its release, so that the release does not
  // stop the dictation already running.
  std::optional<IgnoredPress> ignored;
  // The log record of the press; it is written as one line and cleared when the press ends.
  std::optional<PressRecord> record;
  std::optional<RelayPass> relay_pass;
  std::optional<Ticket> ticket;
  bool first_success_saved = false;
  // Whether the indicator was last told it has something to show; none before the first state.
  std::optional<bool> indicator_shows;
  std::optional<Clock::time_point> last_hint;

  // The running press.
  std::optional<Capture> capture;
  // The pipeline of a stopped capture, kept while its frames may still have to be released to the
  // relay.
  std::shared_ptr<SharedPipeline> held_pipeline;
  std::shared_ptr<FrameChannel> frames;
  // The outbound queue until the relay takes it, and the press's own handle to close it at the end.
  std::shared_ptr<OutboundChannel> outbound;
  std::shared_ptr<OutboundChannel> press_outbound;
  std::optional<Injector> injector;
  // Why the press has no injector; Inject and InjectEnd report it to the controller.
  std::optional<InjectError> typing_error;

  // The argument is moved into parts first, so the later initialisers must read the member.
  // parts.bridge is dereferenced here and must not be null, while a missing pass holder or pending
  // list is replaced by a new one of this task's own.
  State(TaskParts p, std::shared_ptr<MsgChannel> c)
      : parts(std::move(p)),
        channel(c),
        sender(c),
        steps(std::make_shared<Steps>(
            parts.access, parts.pass_holder ? parts.pass_holder : std::make_shared<PassHolder>(),
            parts.pending ? parts.pending : std::make_shared<PendingReleases>(), TaskSender(c), parts.timings)),
        typing_target(*parts.bridge),
        first_success_saved(parts.first_success_saved) {}

  void run();
  void on_key(const msg::Key& key);
  void on_ticket_ready(msg::TicketReady ready);
  void on_schedule(const msg::Schedule& schedule);
  std::optional<Event> fn_down();
  void start_record(Instant at);
  void handle_as(Event event, std::optional<EndedBy> ended_by);
  void execute(Command command);
  void end_press();
  // Queued instead of handled at once: execute runs inside handle_as, and going back into the
  // controller from there would start a new event while the commands of the last one are still
  // being carried out.
  void post(Event event) { (void)sender.send(msg::Posted{std::move(event), generation}); }
  void emit(const StatePayload& payload);
  void spawn(std::function<void()> job) {
    if (parts.spawn) parts.spawn(std::move(job));
  }
  void release_ticket(const std::string& session_id, std::optional<std::string> expires_at);
  void place_indicator();

  void begin();
  void open_relay(const std::string& session_id);
  void retype(const std::string& text);
  void save_history(const SaveHistory& save);
  void stop_capture_and_drop();
};

void Task::State::run() {
  name_this_thread("dictation-task");
  while (auto message = channel->receive()) {
    if (channel->is_closed()) break; // stopping: what is still queued is dropped
    std::visit(Overloaded{
                   [&](msg::Key& key) { on_key(key); },
                   [&](msg::Posted& posted) {
                     // Belongs to an earlier press. The return leaves just this handler, and the
                     // loop goes on with the next message.
                     if (posted.dictation != generation) return;
                     if (std::holds_alternative<RelayStarted>(posted.event) && record && !record->relay_started_ms)
                       record->relay_started_ms = record->ms_since_press(Clock::now());
                     handle_as(std::move(posted.event), std::nullopt);
                   },
                   [&](msg::TicketReady& ready) { on_ticket_ready(std::move(ready)); },
                   [&](msg::Prepare& prepare) {
                     // An expiry timer may have sent its message just before a newer round began.
                     // Other triggers carry no meaningful generation, so they are not compared.
                     if (prepare.trigger == Trigger::Expiry && prepare.generation != prepare_generation) return;
                     if (!parts.shared->enabled()) return;
                     // Raising the number also makes a Schedule or Expiry of the previous round
                     // stale, so the newest round alone sets the timer.
                     const std::uint64_t next = ++prepare_generation;
                     spawn([steps = steps, trigger = prepare.trigger, next] { steps->prepare(trigger, next); });
                   },
                   [&](msg::Schedule& schedule) { on_schedule(schedule); },
               },
               *message);
  }
  // Stopping in the middle of a press also comes through here, so the timer thread is joined and
  // the microphone, queues and injector are let go on this thread.
  timer.reset();
  end_press();
}

void Task::State::on_key(const msg::Key& key) {
  spdlog::info("[DICTATION] Fn {}", action_name(key.action));
  switch (key.action) {
    case Action::Start: {
      // Counted before the press is accepted, so an ignored press has a number of its own in the
      // log.
      ++press_count;
      const bool busy = controller.phase() != Phase::Inactive;
      const std::optional<std::uint64_t> running = busy && record ? std::optional(record->press) : std::nullopt;
      auto start = fn_down();
      if (!start) {
        // Stop is a placeholder until the key comes up; the release branch below then fills in how
        // the press really ended.
        ignored = IgnoredPress{press_count, running, IgnoredPress::Release::Stop};
        return;
      }
      // The record has to exist first, because handle_as runs the commands at once and they add
      // their marks and times to it.
      start_record(key.at);
      handle_as(std::move(*start), std::nullopt);
      return;
    }
    case Action::Stop:
    case Action::Cancel:
    case Action::TooShort: {
      // The release of an ignored press ends here, with its log line, and does not reach the
      // controller.
      if (ignored) {
        IgnoredPress press = *std::exchange(ignored, std::nullopt);
        press.release = key.action == Action::Stop     ? IgnoredPress::Release::Stop
                        : key.action == Action::Cancel ? IgnoredPress::Release::Combo
                                                       : IgnoredPress::Release::Tap;
        spdlog::info("[DICTATION] {}", press.line());
        return;
      }
      if (record) {
        const auto ms = record->ms_since_press(key.at);
        // The first release counts: a later one for the same record does not overwrite the times.
        if (!record->held_ms) record->held_ms = ms;
        if (!record->fn_up_ms) record->fn_up_ms = ms;
      }
      // Read before handle_as, which can bring the controller back to Inactive; the hint below
      // needs to know whether a press was running.
      const bool busy = controller.phase() != Phase::Inactive;
      if (key.action == Action::Stop)
        handle_as(StopRequested{}, std::nullopt);
      else if (key.action == Action::Cancel)
        handle_as(CancelRequested{}, EndedBy{EndedBy::Kind::KeyCombo, {}});
      else
        handle_as(CancelRequested{}, EndedBy{EndedBy::Kind::OwnTap, {}});
      if (key.action == Action::TooShort && busy) {
        const auto now = Clock::now();
        // Until the first success every too-short tap gets the hint; after it, one in five minutes.
        if (!first_success_saved || !last_hint || duration_cast<seconds>(now - *last_hint) > kHintEvery) {
          emit(state_of(indicator::HoldFn{}));
          last_hint = now;
        }
      }
      return;
    }
    case Action::HandsFree:
      return;
    case Action::PasteLast:
      handle_as(PasteLastRequested{}, std::nullopt);
      return;
    case Action::DismissCard:
      handle_as(DismissRequested{}, std::nullopt);
      return;
  }
}

void Task::State::on_ticket_ready(msg::TicketReady ready) {
  if (ready.dictation != generation) {
    // The dictation it was asked for has ended: give the time back.
    release_ticket(ready.ticket.session_id, ready.ticket.expires_at);
    return;
  }
  if (record) {
    set_sid(*record, ready.ticket.session_id);
    record->token = TokenStep{std::nullopt, ready.token_ms};
    // A kept pass took no fetch, so its time is recorded as 0.
    record->pass = PassStep{ready.pass_kept, ready.pass_kept ? 0 : ready.pass_ms};
    record->ticket_ms = ready.ticket_ms;
  }
  // The pass and ticket are stored before the controller hears of the grant: its commands run
  // inside handle_as, where OpenRelay reads relay_pass and ReleaseTicket looks up the ticket's
  // expiry.
  relay_pass = std::move(ready.pass);
  std::string session_id = ready.ticket.session_id;
  ticket = std::move(ready.ticket);
  handle_as(TicketGranted{std::move(session_id)}, std::nullopt);
}

void Task::State::on_schedule(const msg::Schedule& schedule) {
  // A newer Prepare has started since this step began, and its own Schedule will set the timer.
  if (schedule.generation != prepare_generation) return;
  timer.reset(); // stops and joins the running one
  timer.emplace(
      [sender = sender, wait = seconds(schedule.seconds), generation = schedule.generation](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        // The predicate is constantly false, so wait_for returns false both after the full time
        // and on a stop; stop_requested tells the two apart. The mutex and condition exist just to
        // make the wait interruptible.
        if (stopped.wait_for(lock, stop, wait, [] { return false; }) || stop.stop_requested()) return;
        (void)sender.send(msg::Prepare{generation, Trigger::Expiry});
      });
}

// Decides whether a key-down becomes a dictation. The id is raised after the checks have passed,
// so a refused press leaves the running one's answers valid.
std::optional<Event> Task::State::fn_down() {
  if (!parts.shared->enabled() || controller.phase() != Phase::Inactive) return std::nullopt;
  auto organization = parts.shared->organization();
  if (!organization) {
    spdlog::warn("[DICTATION] Fn-down refused: no active organization reported");
    // Shown directly, without the controller, which is not told of this press.
    emit(StatePayload::error("no_organization"));
    return std::nullopt;
  }
  const Choice choice = parts.shared->choice();
  ++generation;
  // Opens the gate for this press: request_ticket goes on to the ticket only while this still
  // equals its own id.
  steps->current.store(generation);
  std::int32_t mic = parts.bridge->mic_authorization();
  // An unexpected status is treated as 2 before the narrowing cast, which would otherwise turn -1
  // into 255.
  if (mic < 0 || mic > 3) mic = 2;
  return StartRequested{choice, static_cast<std::uint8_t>(mic)};
}

void Task::State::start_record(Instant at) {
  // A record still open here belongs to a press that got no closing line, so it is logged as
  // unfinished before it is replaced.
  if (record) {
    record->unfinished = true;
    spdlog::info("[DICTATION] {}", record->line());
  }
  record.emplace();
  record->press = press_count;
  record->started_at = at;
}

// Passes one event through the controller, carries out its commands and, when the press is over,
// writes its log line. ended_by is the reason to record if no error card was shown; without one it
// is the key coming up.
void Task::State::handle_as(Event event, std::optional<EndedBy> ended_by) {
  const bool was_busy = controller.phase() != Phase::Inactive;
  const bool start = std::holds_alternative<StartRequested>(event);
  Commands commands = controller.on(std::move(event));
  bool dropped = false;
  std::optional<std::string_view> saved;
  std::optional<std::string_view> error_kind;
  // The commands are searched before they run, because the loop below moves them into execute.
  for (const auto& command : commands) {
    if (std::holds_alternative<DropAudio>(command)) dropped = true;
    if (const auto* save = std::get_if<SaveHistory>(&command)) saved = outcome_text(save->outcome);
    if (const auto* indicate = std::get_if<Indicate>(&command)) {
      const StatePayload payload = state_of(indicate->indicator);
      if (payload.state == StatePayload::State::Error) error_kind = payload.kind;
    }
  }
  for (auto& command : commands) execute(std::move(command));
  const bool busy = controller.phase() != Phase::Inactive;
  // The resources go after the commands have run, as those may still need the capture, the
  // pipeline or the injector.
  if (was_busy && !busy) end_press();
  // The second case is a start that did not leave Inactive: no press ran, but its record is still
  // completed and logged.
  if (((was_busy && !busy) || (!was_busy && !busy && start)) && record) {
    if (error_kind)
      record->ended_by = EndedBy{EndedBy::Kind::Error, *error_kind};
    else
      record->ended_by = ended_by.value_or(EndedBy{EndedBy::Kind::FnUp, {}});
    // A saved outcome comes before dropped audio, so a press that did both is logged with the
    // outcome of its text.
    record->outcome = saved ? *saved : dropped ? std::string_view("dropped") : std::string_view("ended");
    spdlog::info("[DICTATION] {}", record->line());
    record.reset();
  }
}

// Runs when the controller falls back to Inactive and once more when the thread ends. Absent
// resources are skipped, so calling it with no press running is fine. The ticket and relay_pass
// are left in place.
void Task::State::end_press() {
  if (capture) {
    (void)std::move(*capture).stop();
    capture.reset();
  }
  held_pipeline.reset();
  injector.reset();
  typing_error.reset();
  // The outbound queue first: a forwarder waiting for room ends at once instead of queueing the tail.
  if (press_outbound) press_outbound->close();
  press_outbound.reset();
  outbound.reset();
  if (frames) frames->close();
  frames.reset();
  // From here on a ticket step that has not yet asked for its ticket sees that its press is over.
  steps->current.store(0);
  end_hands_free();
#if defined(__GLIBC__)
  // A stalled relay leaves up to two full queues and a pre-roll of frames, allocated on the capture's
  // and forwarder's threads; glibc keeps such freed memory in those threads' arenas. Handing it back
  // here brings an idle engine back to its size before the press.
  malloc_trim(0);
#endif
}

void Task::State::emit(const StatePayload& payload) {
  spdlog::info("[DICTATION] state {}", payload.debug());
  const std::optional<std::string_view> kind =
      payload.has_kind() ? std::optional<std::string_view>(payload.kind) : std::nullopt;
  if (record) record->marks.push_back(PressMark{payload.state_word(), kind, record->ms_since_press(Clock::now())});
  show_card(kind ? std::optional<std::string>(*kind) : std::nullopt);
  const bool shows = payload.state != StatePayload::State::Idle;
  // An empty optional differs from both true and false, so the first state is reported whatever it
  // is; after that the hook runs on a change.
  if (indicator_shows != shows && parts.hooks.indicator_shows) parts.hooks.indicator_shows(shows);
  indicator_shows = shows;
  std::optional<std::string> app;
  // The bridge is asked for the program's name for this one error, the only kind whose payload
  // carries it.
  if (payload.state == StatePayload::State::Error && payload.kind == "secure_input") {
    std::array<char, 128> buffer{};
    const auto answer = parts.bridge->secure_input_holder(buffer);
    app = holder_name(buffer, answer);
  }
  if (!parts.events) return;
  // This runs on the task thread, where an exception that escaped would terminate the process; a
  // window that misses one state is the smaller harm.
  try {
    parts.events->emit(kStateEvent, payload.to_json(app));
  } catch (const std::exception& error) {
    spdlog::warn("[DICTATION] state event not delivered: {}", error.what());
  }
}

void Task::State::release_ticket(const std::string& session_id, std::optional<std::string> expires_at) {
  // Listed before the step is spawned: release_with_retries takes a missing entry to mean that the
  // ticket is already released and would stop at once.
  steps->pending->put(session_id, std::move(expires_at));
  spawn([steps = steps, session_id] { steps->release_with_retries(session_id); });
}

void Task::State::place_indicator() {
  if (!parts.hooks.place_indicator) return;
  if (const auto error = parts.hooks.place_indicator()) spdlog::warn("[DICTATION] indicator not placed: {}", *error);
}

// The command is visited twice: first to log it while its contents are intact, then to carry it
// out, which may move parts of it away. For dictated text the log gets lengths, not the words.
void Task::State::execute(Command command) {
  std::visit(
      Overloaded{
          [](const Inject& inject) {
            // The change only: measuring the whole text here would cost each message the transcript's length.
            spdlog::debug("[DICTATION] {} ({} chars after {} kept bytes)", "inject", utf8_length(inject.text.added),
                          inject.text.kept);
          },
          [](const InjectEnd& end) { spdlog::debug("[DICTATION] {} ({} chars)", "inject_end", utf8_length(end.text)); },
          [](const SaveHistory& save) { spdlog::info("[DICTATION] save history ({})", outcome_text(save.outcome)); },
          [](const Retype& retype) { spdlog::info("[DICTATION] paste last ({} chars)", utf8_length(retype.text)); },
          [](const OpenRelay& open) {
            spdlog::info("[DICTATION] {}", fmt::format("OpenRelay {{ sid: {} }}", short_sid(open.session_id)));
          },
          [](const ReleaseTicket& release) {
            spdlog::info("[DICTATION] {}", fmt::format("ReleaseTicket {{ sid: {} }}", short_sid(release.session_id)));
          },
          [](const Indicate&) {},
          [](const RequestTicket& request) {
            spdlog::info("[DICTATION] {}", fmt::format("RequestTicket {{ choice: {} }}", choice_debug(request.choice)));
          },
          [&](const auto&) { spdlog::info("[DICTATION] {}", command_name(command)); },
      },
      command);

  std::visit(Overloaded{
                 [&](RequestMic&) { parts.bridge->request_mic(); },
                 [&](Begin&) { begin(); },
                 [&](RequestTicket& request) {
                   // Read again here, as the organization may have been cleared since the key went
                   // down.
                   auto organization = parts.shared->organization();
                   if (!organization) return post(TicketRefused{TicketError::of(TicketError::Case::Invalid)});
                   spawn([steps = steps, choice = request.choice, organization = std::move(*organization),
                          dictation = generation]() mutable {
                     steps->request_ticket(choice, std::move(organization), dictation);
                   });
                 },
                 [&](OpenRelay& open) { open_relay(open.session_id); },
                 [&](ReleasePreRoll&) {
                   // The pre-roll may be released while the microphone is still open or after
                   // StopMic. In the second case the frames sit in the held pipeline, whose mutex
                   // has to be taken.
                   if (capture) {
                     capture->release_preroll();
                   } else if (held_pipeline) {
                     std::lock_guard lock(held_pipeline->mutex);
                     held_pipeline->pipeline.release();
                   }
                 },
                 [&](StopMic&) {
                   if (!capture) return;
                   // The pipeline outlives the capture here, so that ReleasePreRoll can still send
                   // what was spoken before the relay was ready.
                   held_pipeline = std::move(*capture).stop();
                   capture.reset();
                 },
                 [&](DropAudio&) { stop_capture_and_drop(); },
                 [&](SendEndOfStream&) {
                   stop_capture_and_drop();
                   emit(StatePayload::ending());
                 },
                 [&](Inject& inject) {
                   if (!injector) return post(TypingFailed{typing_error.value_or(InjectError::AccessibilityLost)});
                   const auto error = injector->apply(inject.text);
                   // Noted before the error return, so the record shows the cut even when typing
                   // failed.
                   if (record && injector->capped()) record->typed_capped = true;
                   if (error) return post(TypingFailed{*error});
                   if (record) mark_text(*record, Clock::now());
                 },
                 [&](InjectEnd& end) {
                   if (!injector) return post(TypingFinished{typing_error.value_or(InjectError::AccessibilityLost)});
                   // The member is emptied before the final text is typed, so a later Inject in
                   // this press finds no injector and is answered with a failure.
                   Injector finishing = std::move(*injector);
                   injector.reset();
                   auto result = std::move(finishing).end(end.text);
                   // end() leaves the injector in place, finished: what it cut is still known.
                   if (record && finishing.capped()) record->typed_capped = true;
                   if (std::holds_alternative<Outcome>(result) && record) mark_text(*record, Clock::now());
                   post(TypingFinished{result});
                 },
                 [&](SaveHistory& save) { save_history(save); },
                 [&](Indicate& indicate) { emit(state_of(indicate.indicator)); },
                 [&](ReleaseTicket& release) {
                   // The expiry is known just for the ticket at hand. Without one the entry does
                   // not count as expired, so its release is attempted.
                   if (ticket && ticket->session_id == release.session_id)
                     release_ticket(release.session_id, ticket->expires_at);
                   else
                     release_ticket(release.session_id, std::nullopt);
                 },
                 [&](Retype& retype_command) { retype(retype_command.text); },
             },
             command);
}

void Task::State::stop_capture_and_drop() {
  if (capture) {
    (void)std::move(*capture).stop();
    capture.reset();
  }
  // The held frames go with the pipeline; with its last handle gone the frame channel closes and the
  // forwarder queues the end of stream behind what it already moved.
  held_pipeline.reset();
}

void Task::State::begin() {
  place_indicator();
  emit(StatePayload::starting());
  DictationBridge& bridge = *parts.bridge;

  // The microphone opens first: the questions about the focused application below may take a moment,
  // and the first words must not be lost meanwhile.
  auto [frame_sender, frame_channel] = make_frame_channel(kQueueFrames);
  // A queue left from an earlier press is closed before its handle is replaced, so that its
  // forwarder does not go on waiting for room.
  if (press_outbound) press_outbound->close();
  auto queue = std::make_shared<OutboundChannel>(kQueueFrames);
  frames = frame_channel;
  outbound = queue;
  press_outbound = queue;
  // The forwarder is started before the capture, so the first frames already have a reader.
  if (const auto error = spawn_forwarder(frame_channel, queue))
    spdlog::error("[DICTATION] forwarder thread not started: {}", *error);

  // A running microphone test is stopped before the capture below opens.
  if (parts.mic_tests && parts.mic_tests->stop(std::nullopt))
    spdlog::info("[DICTATION] microphone test ended: a dictation started");

  auto started = start_capture(parts.audio, std::move(frame_sender), parts.shared->microphone());
  // Marked before the questions to the bridge, so their duration is not counted as time to open
  // the microphone.
  if (started && record) mark_mic_open(*record, Clock::now());

  const CursorContext context = cursor_context(bridge.char_before_cursor());
  std::array<char, 64> role{};
  const auto role_answer = bridge.focused_role(role);
  const std::string focus = focus_label(role, role_answer);
  const std::int32_t pid = bridge.frontmost_pid();
  const bool secure = bridge.secure_input();
  const bool trusted = bridge.accessibility_trusted();
  injector.reset();
  typing_error.reset();
  // Missing permission is reported ahead of secure input: with both, typing_error is
  // AccessibilityLost. The press goes on without an injector, and the error surfaces when there is
  // text to type.
  if (!trusted || secure) {
    typing_error = trusted ? InjectError::SecureInput : InjectError::AccessibilityLost;
  } else {
    const std::string_view separator = leading_separator(context);
    spdlog::info("[DICTATION] typing into app pid {} · cursor {} · focus {} · {}", pid, context_kind(context), focus,
                 "Committed");
    // The injector gets the process id read at the start of the press, along with the separator
    // that fits the character before the cursor.
    injector.emplace(typing_target, separator, log_write, pid, TypingMode::Committed);
    post(TypingModeChosen{TypingMode::Committed});
  }

  // The capture's failure is reported last, so its event queues behind TypingModeChosen.
  if (!started) return post(CaptureFailed{started.error()});
  if (started->source().kind == MicSource::Kind::DefaultBecauseMissing)
    spdlog::warn("[DICTATION] the chosen microphone is not connected: recording from the system default");
  capture.reset();
  capture.emplace(std::move(*started));
}

void Task::State::open_relay(const std::string& session_id) {
  if (record && !record->relay_open_ms) record->relay_open_ms = record->ms_since_press(Clock::now());
  // The relay takes the queue over, so a second OpenRelay in the same press would find none and
  // end in the error below. press_outbound still lets end_press close it.
  auto queue = std::exchange(outbound, nullptr);
  if (!queue || !relay_pass) {
    spdlog::error("[DICTATION] relay not opened: outbound queue or pass missing for a granted ticket");
    return post(RelayEnded{RelayEnd{RelayEnd::Kind::ProtocolError, 0}});
  }
  const std::uint64_t dictation = generation;
  // The callback holds the sender and the id of this press and not the State, so relay events that
  // come after the press are sent with the old id and dropped in run once a new one has begun.
  auto report = [sender = sender, dictation](RelayEvent event) {
    std::visit([&](auto& e) { (void)sender.send(msg::Posted{Event{std::move(e)}, dictation}); }, event);
  };
  if (const auto error = open_relay_session(RelayRequest{relay_pass->relay_url, session_id, relay_pass->id_token},
                                            std::move(queue), std::move(report), parts.relay)) {
    spdlog::error("[DICTATION] relay session not started: {}", *error);
    post(RelayEnded{RelayEnd{RelayEnd::Kind::ProtocolError, 0}});
  }
}

void Task::State::save_history(const SaveHistory& save) {
  if (save.outcome != Outcome::NotTyped && !first_success_saved) {
    // Set before the file is written, so a failed write is logged once and not repeated with each
    // later dictation in this process.
    first_success_saved = true;
    const auto error = parts.hooks.record_first_success ? parts.hooks.record_first_success()
                                                        : std::optional<std::string>("no settings file");
    if (error)
      spdlog::warn("[DICTATION] first success not saved: {}", *error);
    else
      spdlog::info("[DICTATION] first successful dictation recorded");
  }
  // The step gets its own copies of the access and the text, because the command is gone by the
  // time it runs.
  spawn([access = parts.access, entry = history::SavedEntry{save.text, save.session_id, save.outcome, save.language}] {
    history::save_history(access, entry);
  });
  parts.shared->set_has_last();
  // Paste is offered just while dictation is on; the shell's set_enabled makes it ready again when
  // it is switched back on.
  if (parts.shared->enabled() && parts.shared->has_last()) set_paste_ready(true);
}

// Types the last text once more, outside a press: it has its own injector, leaves the running
// press's one alone and tells the controller nothing. A failure is therefore shown as a card from
// here.
void Task::State::retype(const std::string& text) {
  DictationBridge& bridge = *parts.bridge;
  const CursorContext context = cursor_context(bridge.char_before_cursor());
  const std::int32_t pid = bridge.frontmost_pid();
  const bool secure = bridge.secure_input();
  const bool trusted = bridge.accessibility_trusted();
  std::optional<InjectError> error;
  if (!trusted) {
    error = InjectError::AccessibilityLost;
  } else if (secure) {
    error = InjectError::SecureInput;
  } else {
    // Aimed at the application that is in front now, which need not be the one the text was first
    // typed into.
    Injector once(typing_target, leading_separator(context), log_write, pid, TypingMode::Committed);
    const auto result = std::move(once).end(text);
    if (const auto* failed = std::get_if<InjectError>(&result)) error = *failed;
  }
  if (!error) return;
  spdlog::warn("[DICTATION] paste last not typed: {}", inject_error_name(*error));
  place_indicator();
  emit(state_of(indicator::Typing{*error}));
}

// The state is complete before the thread starts and uses it. The thread keeps a bare pointer,
// which stays valid because the destructor joins it before state_ is destroyed.
Task::Task(TaskParts parts) : channel_(std::make_shared<MsgChannel>()) {
  state_ = std::make_unique<State>(std::move(parts), channel_);
  thread_ = std::thread([state = state_.get()] { state->run(); });
}

Task::~Task() {
  stop();
}

// Cancelling first ends the pauses between release attempts; closing the channel then ends the
// loop, and the join waits for the press to be cleared up. A second call is harmless, but the task
// thread itself must not call this, as it would be joining itself.
void Task::stop() {
  if (state_) state_->steps->stopping.cancel();
  channel_->close();
  if (thread_.joinable()) thread_.join();
}

} // namespace corvella::dictation
