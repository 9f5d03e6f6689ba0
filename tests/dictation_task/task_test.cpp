// The dictation task end to end on one machine: the scripted bridge and audio host, the fake web
// platform's dictation calls and the fake relay. Every test drives the task only through its messages
// and waits for what it then sees: requests at the fakes, states on "dictation://state", log lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dictation/task/task.hpp"
#include "dictation_audio/fake_audio_host.hpp"
#include "dictation_keys/fake_bridge.hpp"
#include "fakes/fake_dictation_web.hpp"
#include "fakes/fake_web_platform.hpp"
#include "fakes/fake_websocket_server.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace corvella::dictation {
namespace {

using namespace std::chrono_literals;
using Call = testing::FakeDictationWeb::Call;
using Answer = testing::FakeDictationWeb::Answer;
using corvella::test::eventually;

// The log and the press line show only the first eight characters of this id, "5e55a0c1", which
// the tests below look for.
constexpr std::string_view kSession = "5e55a0c1-7d3f-4a8e-9b0c-0123456789ab";
constexpr std::string_view kEndOfStream = R"({"message":"EndOfStream"})";

// Fractions of a second are cut off, so the time written can lie up to one second before the one
// asked for. Negative values give a time already past.
std::string in_seconds(std::chrono::seconds from_now) {
  return rfc3339_utc(std::chrono::time_point_cast<std::chrono::seconds>(now_utc() + from_now));
}

std::string ticket_body(std::string_view session = kSession) {
  return Json{{"sessionId", session}, {"grantedSeconds", 120}, {"expiresAt", in_seconds(120s)}}.dump();
}

// Counts lines, not occurrences: a line that holds the part twice counts once.
std::size_t count_with(const std::vector<std::string>& lines, std::string_view part) {
  std::size_t n = 0;
  for (const auto& line : lines)
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

// Runs a real Task against fakes for the platform, the microphone, the web calls and the relay.
// SetUp prepares a press that succeeds; a test changes answers or fakes before start_task or
// between presses. The task and its steps work on other threads, so a test has to wait for an
// effect with `logged`, `shown` or `eventually` before it checks what follows from it.
class DictationTask : public ::testing::Test {
 protected:
  void SetUp() override {
    relay.on_connection([this](testing::FakeWebSocketSession& session) { serve_relay(session); });
    // The relay has to run before the next line, because pass_body writes the relay's address into
    // the pass.
    relay.start();
    dictation.answer(Call::RelayPass, {200, pass_body(3600s)});
    dictation.answer(Call::Ticket, {201, ticket_body()});
    dictation.answer(Call::Release, {200, R"({"released":true})"});
    dictation.answer(Call::Save, {201, R"({"id":"h-1"})"});
    bridge->frontmost = 4242;
    // With the cursor at the start of the field no separator is typed first, so the tests expect
    // "Hallo, Welt." without a leading space.
    bridge->before_cursor = kCursorAtStart;
    audio->devices = {{"mic", "Desk Mic", StreamConfig{16000, 1, SampleFormat::Float32}}};
    audio->default_id = "mic";
    // A press needs all of this: while dictation is switched off or no organization is set, the
    // task refuses it.
    shared->set_enabled(true);
    shared->set_organization("org-1");
    shared->set_choice(Choice{Language::De, false});
  }

  // The task goes first. Its spawn hook takes jobs_mutex too, so a spawn during the joins below
  // would wait for a lock that is held until they finish. The log is printed only for a failed
  // test.
  void TearDown() override {
    task.reset();
    if (HasFailure()) std::cerr << log.text();
    relay.stop();
    std::lock_guard lock(jobs_mutex);
    jobs.clear(); // joins the steps still running
  }

  std::string pass_body(std::chrono::seconds valid_for) const {
    return Json{{"relayUrl", relay.url("/v1")}, {"idToken", "relay-token"}, {"expiresAt", in_seconds(valid_for)}}
        .dump();
  }

  // An empty `base` means the fake web platform; a test passes another address to make the web
  // calls fail. Tests call this themselves, after they have set the answers, and may call it again
  // after task.reset() to start afresh on the same fakes.
  void start_task(std::shared_ptr<PendingReleases> pending = nullptr, std::string base = {}) {
    TaskParts parts;
    parts.access.web.access_token = []() -> AppResult<std::string> { return std::string("eyJ.person-token.sig"); };
    parts.access.web.web_base = base.empty() ? web.base_url() : std::move(base);
    parts.access.http = std::make_shared<const DictationHttp>(5s);
    parts.bridge = bridge;
    parts.audio = audio;
    parts.shared = shared;
    parts.events = events;
    // Each step runs on a thread of its own. Finished threads stay in `jobs` until TearDown, so
    // the size of `jobs` is the number of steps ever spawned, which
    // PrepareWhileSwitchedOffSpawnsNothing relies on.
    parts.spawn = [this](std::function<void()> job) {
      std::lock_guard lock(jobs_mutex);
      jobs.emplace_back(std::move(job));
    };
    parts.hooks.place_indicator = [this]() -> std::optional<std::string> {
      ++placed;
      return std::nullopt;
    };
    parts.hooks.record_first_success = [this]() -> std::optional<std::string> {
      ++first_success_writes;
      return std::nullopt;
    };
    parts.pending = std::move(pending);
    // Short pauses between the release attempts, so that three failed attempts fit easily into the
    // 5 s that `logged` waits.
    parts.timings.release_second = 20ms;
    parts.timings.release_third = 40ms;
    parts.relay.connect = 2s;
    parts.relay.drain = 2s;
    task = std::make_unique<Task>(std::move(parts));
  }

  // Only queues the message and returns at once. Messages sent one after another are handled in
  // that order, but nothing has happened yet when this returns.
  void key(Action action) { task->sender().send(msg::Key{KeyClock::now(), action}); }

  // The relay: recognition starts once `recognising` is set; after the end of stream it sends the
  // scripted finals and closes normally.
  void serve_relay(testing::FakeWebSocketSession& session) {
    // Sent once per connection, however long `recognising` stays set.
    bool started = false;
    while (!session.stopping()) {
      if (!started && recognising.load()) {
        session.send_text(R"({"message":"RecognitionStarted"})");
        started = true;
      }
      // The short wait lets the loop look at `recognising` and at stopping() again every 20 ms,
      // even while no message arrives.
      const auto message = session.receive(20ms);
      // Audio is passed over; only the end of stream goes on. It is answered even if recognition
      // never started, and so a press whose audio was dropped still gets a normal end.
      if (!message || !message->text || message->data != kEndOfStream) continue;
      for (const auto& final_text : finals)
        session.send_text(Json{{"message", "AddTranscript"}, {"metadata", {{"transcript", final_text}}}}.dump());
      session.send_text(R"({"message":"EndOfTranscript"})");
      session.close(4000);
      return;
    }
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(log.text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The JSON of the last press line the log holds (empty when none).
  std::string last_press_line() const {
    std::string line;
    // The last match wins, so after several presses this is the newest. The cut at the first brace
    // leaves text that parse_json can read.
    for (const auto& l : log_lines())
      if (l.find("[DICTATION] press {") != std::string::npos) line = l.substr(l.find('{'));
    return line;
  }
  // Searches the whole log of the test. A line left by an earlier press satisfies it at once, so a
  // test with several presses has to count lines or look for text that is new.
  bool logged(std::string_view part, std::chrono::milliseconds limit = 5s) const {
    return eventually([&] { return log.text().find(part) != std::string::npos; }, limit);
  }
  std::vector<std::string> kinds_shown() const {
    std::vector<std::string> out;
    // A state with a kind becomes "state:kind", for example "error:no_organization"; one without
    // stays as it is, for example "idle".
    for (const auto& payload : events->payloads(kStateEvent))
      out.push_back(payload.value("state", "") + (payload.contains("kind") ? ":" + payload.value("kind", "") : ""));
    return out;
  }
  // Looks at every state since the last events->clear(). Clear before the step under test, or a
  // state of the press before it will do.
  bool shown(const std::string& state) const {
    return eventually([&] {
      const auto states = kinds_shown();
      return std::find(states.begin(), states.end(), state) != states.end();
    });
  }
  // Counts from the start of the test, across all presses and restarts of the task.
  std::size_t requests_of(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& request : dictation.requests())
      if (request.path == path) ++n;
    return n;
  }
  std::vector<testing::WebSocketMessage> relay_received() const { return relay.received(); }
  // A press from Start to the saved history, with the relay recognising at once.
  void dictate() {
    // Both counts are taken before the key goes down, so the helper works for a second press in
    // the same test. A failed ASSERT leaves only this helper; the test that called it goes on.
    const auto saves = requests_of("/api/dictation/transcripts");
    const auto opened = audio->opened();
    recognising = true;
    key(Action::Start);
    // Audio may be delivered only once the microphone is open, or there would be nobody to take
    // it.
    ASSERT_TRUE(eventually([&] { return audio->opened() > opened; }));
    // 3200 samples of the 16 kHz mono device are 200 ms of sound.
    audio->deliver(std::vector<float>(3200, 0.1F));
    key(Action::Stop);
    // Returns when the save has reached the fake. The press line can come later, so tests wait for
    // it with `logged`.
    ASSERT_TRUE(eventually([&] { return requests_of("/api/dictation/transcripts") == saves + 1; }));
  }

  corvella::test::LogCapture log;
  testing::FakeWebPlatform web;
  // Built on `web`, which therefore has to be declared before it.
  testing::FakeDictationWeb dictation{web};
  testing::FakeWebSocketServer relay;
  // Atomic because the test sets it while the relay's session reads it on another thread.
  std::atomic<bool> recognising{false};
  // Sent as two final segments, which the transcript joins with a space to "Hallo, Welt.".
  std::vector<std::string> finals{"Hallo,", "Welt."};
  std::shared_ptr<corvella::test::FakeDictationBridge> bridge = std::make_shared<corvella::test::FakeDictationBridge>();
  std::shared_ptr<dictation::test::FakeAudioHost> audio = std::make_shared<dictation::test::FakeAudioHost>();
  std::shared_ptr<TaskShared> shared = std::make_shared<TaskShared>();
  std::shared_ptr<corvella::test::EventRecorder> events = std::make_shared<corvella::test::EventRecorder>();
  std::atomic<int> placed{0};
  std::atomic<int> first_success_writes{0};
  std::mutex jobs_mutex;
  std::vector<std::jthread> jobs;
  std::unique_ptr<Task> task;
};

TEST_F(DictationTask, KeysTypeTheTranscriptAndSaveItOnce) {
  start_task();
  dictate();
  EXPECT_EQ(bridge->typed, "Hallo, Welt.");
  EXPECT_EQ(requests_of("/api/dictation/transcripts"), 1U);
  // dictate() has just waited for the save, so it is read as the last request.
  const auto saved = parse_json(dictation.requests().back().body);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["outcome"], "inserted");
  EXPECT_EQ((*saved)["sessionId"], kSession);
  EXPECT_EQ(first_success_writes.load(), 1);
  EXPECT_TRUE(logged("[DICTATION] first successful dictation recorded"));

  // The press line: the shortened sid, the ticket's time, the marks, how it ended and what came of it.
  ASSERT_TRUE(logged("[DICTATION] press {"));
  const std::string line = last_press_line();
  const auto press = parse_json(line);
  ASSERT_TRUE(press) << line;
  EXPECT_EQ((*press)["press"], 1);
  EXPECT_EQ((*press)["sid"], "5e55a0c1");
  EXPECT_TRUE((*press)["ticket_ms"].is_number());
  EXPECT_TRUE((*press)["mic_open_ms"].is_number());
  EXPECT_TRUE((*press)["relay_started_ms"].is_number());
  EXPECT_TRUE((*press)["first_text_ms"].is_number());
  EXPECT_EQ((*press)["ended_by"], "fn_up");
  EXPECT_EQ((*press)["outcome"], "inserted");
  std::vector<std::string> marks;
  for (const auto& mark : (*press)["marks"]) marks.push_back(mark["s"]);
  // Only the first and the last mark have a fixed place. "listening" may stand anywhere between
  // them, since the order of the marks around it depends on timing.
  EXPECT_EQ(marks.front(), "starting");
  EXPECT_EQ(marks.back(), "idle");
  EXPECT_NE(std::find(marks.begin(), marks.end(), "listening"), marks.end());

  // A second success writes the settings file no more.
  dictate();
  EXPECT_EQ(first_success_writes.load(), 1);
  EXPECT_EQ(requests_of("/api/dictation/transcripts"), 2U);
}

// Both cases run on one task and one relay, so every count is taken relative to the start of its
// round. In each, the key is released while recognition has not started. What differs is what
// happens next: recognition starts and the held audio is sent, or the press is cancelled and the
// audio is dropped.
TEST_F(DictationTask, HeldFramesReachTheRelayOnlyWhenReleased) {
  struct Case {
    const char* name;
    bool release;
  };
  for (const Case& c : {Case{"released", true}, Case{"dropped", false}}) {
    SCOPED_TRACE(c.name);
    if (!task) start_task();
    recognising = false;
    const auto before = relay_received().size();
    const auto connections = relay.connections().size();
    key(Action::Start);
    ASSERT_TRUE(relay.wait_for_connections(connections + 1));
    // Each press opens one connection and one microphone, so the earlier connections also tell how
    // often the microphone was opened: more than 0 times in the first round, more than 1 in the
    // second.
    ASSERT_TRUE(eventually([&] { return audio->opened() > connections; }));
    for (int i = 0; i < 3; ++i) audio->deliver(std::vector<float>(3200, 0.2F));
    // The first round leaves "ending" and "idle" behind, which would satisfy the waits of the
    // second.
    events->clear();
    key(Action::Stop); // StopMic while the relay has not started: the frames stay held
    ASSERT_TRUE(shown("ending"));
    if (c.release)
      recognising = true; // ReleasePreRoll, then SendEndOfStream
    else
      key(Action::Cancel); // DropAudio and SendEndOfStream without a release
    ASSERT_TRUE(shown("idle"));
    const auto received = relay_received();
    // The relay keeps the messages of all connections in one list; this takes only those of the
    // current round.
    std::vector<testing::WebSocketMessage> press(received.begin() + static_cast<std::ptrdiff_t>(before),
                                                 received.end());
    ASSERT_FALSE(press.empty());
    std::size_t binary = 0;
    // Leaves out the last message, which is checked on its own as the end of stream. Each of the
    // three deliveries is one frame, so three binary messages are expected after a release and
    // none after a drop.
    for (std::size_t i = 0; i + 1 < press.size(); ++i) binary += press[i].text ? 0 : 1;
    EXPECT_EQ(binary, c.release ? 3U : 0U);
    EXPECT_EQ(press.back().data, kEndOfStream);
    EXPECT_EQ(std::count_if(press.begin(), press.end(), [](const auto& m) { return m.data == kEndOfStream; }), 1);
  }
}

// The platform reports that a write did not reach the target (the keys were refused, the target gone):
// the press is saved and logged "not_typed", no write is logged, and the indicator shows the typing error.
TEST_F(DictationTask, AWriteThePlatformReportsFailedIsSavedAndLoggedNotTyped) {
  // The fake now reports failure for every text it is asked to type, while the rest of the press
  // goes as usual.
  bridge->types = false;
  start_task();
  dictate();
  EXPECT_TRUE(shown("error:accessibility_lost"));
  const auto saved = parse_json(dictation.requests().back().body);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["outcome"], "not_typed");
  // The whole text is saved although none of it was typed, so the person can still get at it.
  EXPECT_EQ((*saved)["text"], "Hallo, Welt.");
  ASSERT_TRUE(logged("[DICTATION] press {"));
  const std::string line = last_press_line();
  const auto press = parse_json(line);
  ASSERT_TRUE(press) << line;
  EXPECT_EQ((*press)["outcome"], "not_typed");
  EXPECT_EQ(log.text().find("[DICTATION] write #"), std::string::npos) << log.text();
  EXPECT_EQ(first_success_writes.load(), 0);
}

TEST_F(DictationTask, SecureInputAtBeginFailsTheTyping) {
  bridge->secure = true;
  start_task();
  // A final segment while recording: Inject without an injector is TypingFailed(SecureInput).
  dictate();
  EXPECT_TRUE(shown("error:secure_input"));
  EXPECT_EQ(bridge->typed, "");
  auto saved = parse_json(dictation.requests().back().body);
  EXPECT_EQ((*saved)["outcome"], "not_typed");

  // Only a partial before the end: InjectEnd without an injector is a failed TypingFinished.
  events->clear();
  // This relay sends no final and no EndOfTranscript, only a partial and then a normal close.
  // Nothing becomes stable during the recording, so the first attempt to type comes at the end of
  // the press. The new handler serves the next connection.
  finals = {};
  relay.on_connection([this](testing::FakeWebSocketSession& session) {
    session.send_text(R"({"message":"RecognitionStarted"})");
    session.send_text(R"({"message":"AddPartialTranscript","metadata":{"transcript":"Hallo"}})");
    while (auto message = session.receive(2s))
      if (message->text && message->data == kEndOfStream) break;
    session.close(4000);
  });
  dictate();
  EXPECT_TRUE(shown("error:secure_input"));
  saved = parse_json(dictation.requests().back().body);
  EXPECT_EQ((*saved)["outcome"], "not_typed");
  // The partial was never confirmed by a final, yet it counts as text of the press and is saved.
  EXPECT_EQ((*saved)["text"], "Hallo");
  EXPECT_EQ(first_success_writes.load(), 0);
  EXPECT_EQ(bridge->typed, "");
}

TEST_F(DictationTask, OpenRelayWithoutAPassEndsTheRelayAsAProtocolError) {
  // With the real ticket 1.5 s away, the grant posted below reaches the task first. The controller
  // then asks to open the relay while the task still holds neither the pass nor the outbound queue
  // that the step would have brought.
  dictation.answer(Call::Ticket, {201, ticket_body(), 1500ms}); // the step's own ticket comes too late
  start_task();
  key(Action::Start);
  ASSERT_TRUE(shown("listening"));
  // Carries dictation number 1, that of the press just made, so that the task takes the grant as
  // current.
  task->sender().send(msg::Posted{TicketGranted{std::string(kSession)}, 1});
  EXPECT_TRUE(logged("[DICTATION] relay not opened: outbound queue or pass missing for a granted ticket"));
  EXPECT_TRUE(shown("error:protocol"));
  EXPECT_TRUE(logged("\"ended_by\":\"error:protocol\""));
  // The press has to end before any connection is tried.
  EXPECT_EQ(relay.connections().size(), 0U);
}

TEST_F(DictationTask, AStaleTicketIsReleased) {
  start_task();
  Ticket stale{std::string(kSession), 120, in_seconds(120s)};
  // No key was pressed, so no dictation is waiting for this ticket. It was granted all the same
  // and stays reserved on the web platform unless the task gives it back.
  task->sender().send(msg::TicketReady{true, 0, 1, 2, stale, RelayPass{relay.url("/v1"), {}, in_seconds(600s)}, 7});
  ASSERT_TRUE(logged("[DICTATION] ticket released (released, attempt 1)"));
  ASSERT_EQ(requests_of("/api/dictation/release"), 1U);
  EXPECT_NE(dictation.requests().back().body.find(kSession), std::string::npos);
  EXPECT_EQ(relay.connections().size(), 0U);
}

TEST_F(DictationTask, ASupersededStepAsksForNoTicket) {
  // The delay keeps the first step waiting for its pass until the cancel and the second start have
  // been handled.
  dictation.answer(Call::RelayPass, {200, pass_body(3600s), 400ms});
  start_task();
  key(Action::Start);
  key(Action::Cancel); // ends dictation 1 while its step waits for the pass
  key(Action::Start);  // dictation 2
  ASSERT_TRUE(logged("[DICTATION] superseded press reserved nothing (dictation 1)"));
  ASSERT_TRUE(logged("OpenRelay { sid: 5e55a0c1 }"));
  // The one ticket belongs to dictation 2. The first step looks again after its wait, finds its
  // dictation over and reserves nothing, so there is nothing to release either.
  EXPECT_EQ(requests_of("/api/dictation/ticket"), 1U);
  EXPECT_EQ(requests_of("/api/dictation/relay-pass"), 1U); // the second step found the first one's pass
}

TEST_F(DictationTask, InFlightSettlesThePendingTicketsAndAsksOnceMore) {
  auto pending = std::make_shared<PendingReleases>();
  // One ticket that ran out a minute ago and one without a known expiry. The first is free by
  // itself and is forgotten without a request; the second has to be released.
  pending->put("expired-ticket", in_seconds(-60s));
  pending->put("open-ticket", std::nullopt);
  // The first request is refused because a ticket is still open. Once the pending ones are
  // settled, the task asks a second time and gets its ticket.
  dictation.answers(Call::Ticket, {{429, R"({"kind":"in_flight"})"}, {201, ticket_body()}});
  start_task(pending);
  key(Action::Start);
  ASSERT_TRUE(logged("OpenRelay { sid: 5e55a0c1 }"));
  EXPECT_EQ(requests_of("/api/dictation/ticket"), 2U);
  // Two tickets were pending but only one release is sent, and the loop below makes sure that it
  // is for the open one.
  ASSERT_EQ(requests_of("/api/dictation/release"), 1U);
  for (const auto& request : dictation.requests())
    if (request.path == "/api/dictation/release") {
      EXPECT_NE(request.body.find("open-ticket"), std::string::npos);
    }
  EXPECT_TRUE(logged("[DICTATION] pending ticket released before the next (released)"));
  EXPECT_TRUE(pending->empty());
}

TEST_F(DictationTask, AReleaseRetriesOnlyWhatMaySucceedLater) {
  struct Case {
    const char* name;
    // The web platform's address: one that does not resolve is a machine without network.
    bool offline;
    std::size_t attempt_lines;
    const char* give_up;
  };
  // A network failure may pass, so it is tried three times, with a line for each failed attempt. A
  // 404 would be the same the next time, so the task gives up after the first answer and writes no
  // attempt line.
  const std::vector<Case> cases{
      {"offline", true, 3, "[DICTATION] ticket not released (offline, after 3 attempts)"},
      {"not found", false, 0, "[DICTATION] ticket not released (unavailable, after 1 attempts)"},
  };
  dictation.answer(Call::Release, {404, ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    task.reset();
    // Names under .invalid are reserved and do not resolve, so this run has no reachable web
    // platform.
    start_task(nullptr, c.offline ? "http://dictation.invalid" : "");
    // The log runs on across both cases, so the lines of the first have to be subtracted in the
    // second.
    const auto lines_before = count_with(log_lines(), "release attempt");
    Ticket stale{std::string(c.name), 120, in_seconds(120s)};
    task->sender().send(msg::TicketReady{true, 0, 1, 2, stale, RelayPass{}, 9});
    ASSERT_TRUE(logged(c.give_up));
    const auto lines = log_lines();
    EXPECT_EQ(count_with(lines, "release attempt") - lines_before, c.attempt_lines);
    for (std::size_t n = 1; n <= c.attempt_lines; ++n)
      EXPECT_EQ(count_with(lines, "release attempt " + std::to_string(n) + "/3 failed (offline)"), 1U);
    if (!c.offline) {
      // Exactly one over the whole test, as the three offline attempts never reached the fake.
      EXPECT_EQ(requests_of("/api/dictation/release"), 1U);
    }
  }
}

TEST_F(DictationTask, ShortLivedPassesAreNotFetchedBackToBack) {
  // Valid for only two minutes, where the other tests use an hour.
  dictation.answer(Call::RelayPass, {200, pass_body(120s)});
  start_task();
  task->sender().send(msg::Prepare{0, Trigger::Start});
  ASSERT_TRUE(logged(R"("trigger":"start","token_ms":)"));
  EXPECT_TRUE(logged(R"("pass":"fetched")"));
  // The next round is due in 30 s, well beyond the 5 s watched below, so only the two messages
  // sent here can lead to a request.
  EXPECT_TRUE(logged(R"("next_in_s":30,"outcome":"ok")"));
  task->sender().send(msg::Prepare{0, Trigger::Wake});
  // Five seconds: without the floor every round would schedule the next at once.
  EXPECT_FALSE(eventually([&] { return requests_of("/api/dictation/relay-pass") > 2; }, 5s));
  // At most two, one for the start and one for the wake; the second may also make do with the pass
  // already fetched.
  EXPECT_LE(requests_of("/api/dictation/relay-pass"), 2U);
}

TEST_F(DictationTask, PrepareWhileSwitchedOffSpawnsNothing) {
  start_task();
  shared->set_enabled(false);
  task->sender().send(msg::Prepare{0, Trigger::Start});
  // Also a fence: messages are handled in order, so dictation may be switched on again once this
  // line is in the log, without the Prepare seeing it.
  key(Action::Start); // refused while off; once its line shows, the Prepare before it was handled
  ASSERT_TRUE(logged("[DICTATION] Fn Start"));
  shared->set_enabled(true);
  task->sender().send(msg::Prepare{5, Trigger::Expiry}); // an older generation than the current 0
  // The same fence for the second Prepare: the line of this release shows that it was handled
  // before the jobs are counted.
  key(Action::Stop);
  ASSERT_TRUE(logged(R"("ignored":"not_allowed","release":"stop")"));
  std::lock_guard lock(jobs_mutex);
  // Threads are not removed while a test runs, so an empty list means that no step was ever
  // spawned, not that all have finished.
  EXPECT_EQ(jobs.size(), 0U);
  EXPECT_EQ(count_with(log_lines(), "[DICTATION] ready"), 0U);
}

TEST_F(DictationTask, PasteLastWithoutTrustShowsTheCard) {
  start_task();
  // Gives the task a last text to paste, typed while the trust was still there.
  dictate();
  bridge->trusted = false;
  events->clear();
  const int placed_before = placed.load();
  key(Action::PasteLast);
  EXPECT_TRUE(logged("[DICTATION] paste last not typed: AccessibilityLost"));
  EXPECT_TRUE(shown("error:accessibility_lost"));
  // The indicator is placed once more to show the card for the failed paste.
  EXPECT_EQ(placed.load(), placed_before + 1);
  // Still the text of the first press, not followed by a second copy.
  EXPECT_EQ(bridge->typed, "Hallo, Welt.");
}

TEST_F(DictationTask, ARefusedPressChangesNothingButItsLineAndCard) {
  shared->set_organization(std::nullopt);
  start_task();
  key(Action::Start);
  key(Action::Stop);
  // The whole line is compared: a refused press has no sid, no times and no marks, because nothing
  // was started for it.
  ASSERT_TRUE(logged(R"(press {"press":1,"ignored":"not_allowed","release":"stop","effect":"none"})"));
  EXPECT_TRUE(logged("[DICTATION] Fn-down refused: no active organization reported"));
  // Exactly one state, the error: a refused press shows neither "starting" nor "idle".
  EXPECT_EQ(kinds_shown(), std::vector<std::string>{"error:no_organization"});
  EXPECT_EQ(audio->opened(), 0U);
  EXPECT_EQ(requests_of("/api/dictation/ticket"), 0U);
}

TEST_F(DictationTask, OnlyGermanEnglishAndFrenchAskForMedicalDictation) {
  struct Case {
    Language language;
    bool medical;
    bool asked;
  };
  dictation.answer(Call::Ticket, {429, R"({"kind":"paused"})"}); // each press ends at its ticket
  start_task();
  std::size_t tickets = 0;
  // Medical is asked for only if the person chose it and the language supports it. Italian and
  // automatic detection have it chosen but must send false; English supports it but has it
  // switched off.
  for (const Case& c : {Case{Language::De, true, true}, Case{Language::Fr, true, true}, Case{Language::It, true, false},
                        Case{Language::Auto, true, false}, Case{Language::En, false, false}}) {
    SCOPED_TRACE(std::string(language_text(c.language)));
    shared->set_choice(Choice{c.language, c.medical});
    key(Action::Start);
    ASSERT_TRUE(eventually([&] { return requests_of("/api/dictation/ticket") == tickets + 1; }));
    ++tickets;
    std::optional<Json> body;
    // Goes through all requests and keeps the last match, which is the ticket request of this
    // round.
    for (const auto& request : dictation.requests())
      if (request.path == "/api/dictation/ticket") body = parse_json(request.body).value();
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["medical"], c.asked);
    EXPECT_EQ((*body)["language"], language_text(c.language));
    // From the second round on `logged` already finds an earlier line, so the count is what waits
    // for this press to end. Without it the next Start could arrive while the press is still
    // running.
    ASSERT_TRUE(logged("\"ended_by\":\"error:paused\"") &&
                eventually([&] { return count_with(log_lines(), "\"ended_by\":\"error:paused\"") == tickets; }));
  }
}

} // namespace
} // namespace corvella::dictation
