// One real dictation: the program in its test mode (a display, a session bus and a PulseAudio server
// of its own), signed in against the fake cloud and web platform. A person holds the hold key for two
// seconds over the fixture's text field while espeak-ng speaks "Hallo Welt" into the test microphone;
// the fake relay answers "Hallo Welt." only when the frames it got carry speech. The text lands in the
// field, one history save "inserted" reaches the fake, the main page sees the states starting,
// listening, ending and idle, the log holds one press line, and Ctrl+Super+V types the text again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_dictation_web.hpp"
#include "fakes/fake_web_platform.hpp"
#include "fakes/fake_websocket_server.hpp"
#include "ui/program_driver.hpp"

// Xlib last: its macros (None, Status, True, ...) would otherwise reach the headers above.
#include "dictation_keys/windowed_support.hpp"

namespace corvella {
namespace {

using namespace ui_driver;
using namespace std::chrono_literals;
using Call = testing::FakeDictationWeb::Call;

constexpr const char* kOrganization = "7f9c2ba4-e88f-4a1b-9c1d-0a1b2c3d4e5f";
constexpr std::string_view kEndOfStream = R"({"message":"EndOfStream"})";

std::string in_seconds(std::chrono::seconds from_now) {
  const auto at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&at));
  return text;
}

// The loudest 20 ms of little-endian 16-bit frames, as a root mean square of full scale.
double loudest(const std::vector<std::string>& frames) {
  double best = 0;
  for (const auto& frame : frames) {
    const std::size_t samples = frame.size() / 2;
    if (samples == 0) continue;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
      std::int16_t s = 0;
      std::memcpy(&s, frame.data() + 2 * i, 2);
      sum += static_cast<double>(s) * s;
    }
    best = std::max(best, std::sqrt(sum / static_cast<double>(samples)) / 32768.0);
  }
  return best;
}

// The relay: recognition starts at once; at the end of stream it answers "Hallo Welt." only when the
// audio it got carried speech, then closes with 4000.
void serve_relay(testing::FakeWebSocketSession& session, std::atomic<double>& heard) {
  session.send_text(R"({"message":"RecognitionStarted"})");
  std::vector<std::string> frames;
  while (!session.stopping()) {
    const auto message = session.receive(20ms);
    if (!message) continue;
    if (!message->text) {
      frames.push_back(message->data);
      continue;
    }
    if (message->data != kEndOfStream) continue;
    heard = loudest(frames);
    if (heard.load() > 0.02) {
      session.send_text(Json{{"message", "AddTranscript"}, {"metadata", {{"transcript", "Hallo Welt."}}}}.dump());
    }
    session.send_text(R"({"message":"EndOfTranscript"})");
    session.close(4000);
    return;
  }
}

void seed(testing::FakeBackend& backend) {
  backend.set_rows("chat_sessions", {});
  backend.set_rows("chat_messages", {});
  backend.set_rows("profiles", {Json{{"id", "user-1"}, {"default_organization_id", kOrganization}}});
  const Json organizations = Json::array({signed_in_organization(kOrganization)});
  backend.rpc("kb_get_my_organizations", [organizations](const Json&, const httplib::Request&) {
    return testing::FakeAnswer{200, organizations.dump()};
  });
  backend.start();
}

template <typename F>
bool eventually(F&& check, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms); // polls another process's state
  }
  return check();
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Plays `text` spoken by espeak-ng into the default sink (the test microphone's source) and waits.
int speak(const std::string& text) {
  const std::string command = "espeak-ng -v de --stdout '" + text + "' | paplay";
  return std::system(command.c_str());
}

TEST(ProgramDictation, ASpokenPhraseIsTypedIntoTheFocusedFieldAndSaved) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  test::PrivateBus session("DBUS_SESSION_BUS_ADDRESS");

  testing::FakeBackend backend;
  seed(backend);
  testing::FakeWebPlatform web;
  testing::FakeDictationWeb dictation(web);
  testing::FakeWebSocketServer relay;
  std::atomic<double> heard{0};
  relay.on_connection([&heard](testing::FakeWebSocketSession& s) { serve_relay(s, heard); });
  relay.start();
  dictation.answer(
      Call::RelayPass,
      {200, Json{{"relayUrl", relay.url("/v1")}, {"idToken", "relay-token"}, {"expiresAt", in_seconds(3600s)}}.dump()});
  dictation.answer(
      Call::Ticket,
      {201, Json{{"sessionId", "sess-1"}, {"grantedSeconds", 120}, {"expiresAt", in_seconds(120s)}}.dump()});
  dictation.answer(Call::Release, {200, R"({"released":true})"});
  dictation.answer(Call::Save, {201, R"({"id":"h-1"})"});

  test::FixtureApp fixture;
  ASSERT_NE(fixture.window(), 0u);
  test::Person person;
  ASSERT_TRUE(person.ready());

  const std::string token = backend.issue_token("user-1", "anna@example.test");
  Program program("dictation", "control.sock", {}, "ui_signed_in_program",
                  {{"HARNESS_BACKEND_URL", backend.url()},
                   {"HARNESS_ANON_KEY", backend.anon_key()},
                   {"HARNESS_WEB_URL", web.base_url()},
                   {"HARNESS_ACCESS_TOKEN", token}});
  ASSERT_TRUE(wait_for_socket(program.socket(), 60s)) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());

  // Ready once the monitor runs, the page reported the organisation and a relay pass is held.
  ASSERT_TRUE(
      eventually([&] { return program.log().find("[DICTATION] Fn monitor started") != std::string::npos; }, 60s))
      << program.log();
  ASSERT_TRUE(eventually([&] { return program.log().find(R"("trigger":"organization")") != std::string::npos; }, 60s))
      << program.log();
  const Json listen{{"op", "eval"},
                    {"window", "main"},
                    {"script",
                     "window.__states = []; await window.__CORVELLA__.listen('dictation://state', "
                     "(e) => window.__states.push(e.payload.state)); return true;"}};
  ASSERT_EQ(control.ask(listen)["value"], true);

  person.focus(fixture.window());
  fixture.lines_until_marker("focused");
  // The person speaks once the indicator shows that dictation listens, and holds the key two seconds.
  const auto pressed = std::chrono::steady_clock::now();
  person.press(XK_Menu);
  ASSERT_TRUE(eventually([&] { return program.log().find("[DICTATION] state Listening") != std::string::npos; }, 10s))
      << program.log();
  speak("Hallo Welt");
  std::this_thread::sleep_until(pressed + 2s); // the rest of the two seconds
  person.release(XK_Menu);

  const auto typed = fixture.wait_line([](const std::string& l) { return l == "text Hallo Welt."; }, 20s);
  EXPECT_TRUE(typed) << program.log() << "\nloudest frame " << heard.load();
  ASSERT_TRUE(eventually(
      [&] {
        std::size_t saves = 0;
        for (const auto& r : dictation.requests())
          if (r.path == "/api/dictation/transcripts" && r.method == "POST") ++saves;
        return saves == 1;
      },
      10s));
  std::vector<Json> saves;
  for (const auto& r : dictation.requests())
    if (r.path == "/api/dictation/transcripts" && r.method == "POST") saves.push_back(Json::parse(r.body));
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].value("outcome", ""), "inserted");

  const Json states = control.ask_until(
      Json{{"op", "eval"}, {"window", "main"}, {"script", "return window.__states"}},
      [](const Json& v) { return v.is_array() && !v.empty() && v.back() == "idle"; }, 20s);
  EXPECT_EQ(states["value"], Json::array({"starting", "listening", "ending", "idle"})) << states.dump();
  EXPECT_EQ(count_of(program.log(), "[DICTATION] press {"), 1u) << program.log();

  // Paste last: the same text once more.
  person.press(XK_Control_L);
  person.press(XK_Super_L);
  person.tap(XK_v);
  person.release(XK_Super_L);
  person.release(XK_Control_L);
  const auto again = fixture.wait_line(
      [](const std::string& l) { return l.rfind("text Hallo Welt.", 0) == 0 && count_of(l, "Hallo Welt.") == 2; }, 20s);
  EXPECT_TRUE(again) << program.log();

  EXPECT_TRUE(control.ask(Json{{"op", "quit"}}).value("ok", false));
  program.wait_exit(20s);
}

} // namespace
} // namespace corvella
