#pragma once

// The world of a real dictation through the program in its test mode, shared by the program test and
// the press-to-text benchmark: a session bus of its own (AT-SPI's bus starts from it), the fake cloud
// with a signed-in person in one organisation, the fake web platform's dictation calls, the fake relay
// the relay pass names (ws://127.0.0.1), the fixture application to type into, a person at the keyboard
// and the program (tests/ui's signed-in harness) driven through its test socket.
//
// The relay starts recognising at once and answers at the end of stream: with `final_text` when the
// audio it got carried speech (or always, when `needs_speech` is false), then closes with 4000.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_dictation_web.hpp"
#include "fakes/fake_web_platform.hpp"
#include "fakes/fake_websocket_server.hpp"
#include "ui/program_driver.hpp"

// Xlib last: its macros (None, Status, True, ...) would otherwise reach the headers above.
#include "dictation_keys/windowed_support.hpp"

namespace corvella::test {

inline constexpr const char* kDictationOrganization = "7f9c2ba4-e88f-4a1b-9c1d-0a1b2c3d4e5f";

inline std::string in_seconds(std::chrono::seconds from_now) {
  const auto at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&at));
  return text;
}

// The loudest frame of little-endian 16-bit samples, as a root mean square of full scale.
inline double loudest(const std::vector<std::string>& frames) {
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

template <typename F>
bool eventually(F&& check, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polls another process's state
  }
  return check();
}

inline std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class DictationWorld {
 public:
  DictationWorld(std::string final_text, bool needs_speech, const std::string& name)
      : final_text_(std::move(final_text)), needs_speech_(needs_speech) {
    seed();
    relay.on_connection([this](testing::FakeWebSocketSession& s) { serve_relay(s); });
    relay.start();
    using Call = testing::FakeDictationWeb::Call;
    dictation.answer(Call::RelayPass, {200, Json{{"relayUrl", relay.url("/v1")},
                                                 {"idToken", "relay-token"},
                                                 {"expiresAt", in_seconds(std::chrono::hours(1))}}
                                                .dump()});
    dictation.answer(Call::Ticket, {201, Json{{"sessionId", "sess-1"},
                                              {"grantedSeconds", 120},
                                              {"expiresAt", in_seconds(std::chrono::seconds(120))}}
                                             .dump()});
    dictation.answer(Call::Release, {200, R"({"released":true})"});
    dictation.answer(Call::Save, {201, R"({"id":"h-1"})"});
    const std::string token = backend.issue_token("user-1", "anna@example.test");
    program = std::make_unique<ui_driver::Program>(
        name, "control.sock", std::filesystem::path{}, "ui_signed_in_program",
        ui_driver::signed_in_settings(backend, token, {{"HARNESS_WEB_URL", web.base_url()}}));
  }
  ~DictationWorld() { relay.stop(); }

  // The program answers on its socket, its key monitor runs and the page reported the organisation.
  bool ready() {
    if (!ui_driver::wait_for_socket(program->socket(), std::chrono::seconds(60))) return false;
    control = std::make_unique<ui_driver::Control>(program->socket());
    return control->connected() && logged("[DICTATION] Fn monitor started", std::chrono::seconds(60)) &&
           logged(R"("trigger":"organization")", std::chrono::seconds(60));
  }
  bool logged(std::string_view part, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return eventually([&] { return program->log().find(part) != std::string::npos; }, limit);
  }
  std::size_t times_logged(std::string_view part) { return count_of(program->log(), part); }
  std::vector<Json> saves() const {
    std::vector<Json> out;
    for (const auto& r : dictation.requests())
      if (r.path == "/api/dictation/transcripts" && r.method == "POST") out.push_back(Json::parse(r.body));
    return out;
  }
  double heard() const { return heard_.load(); }

  // Declared in the order they start: the bus before anything that may reach for it.
  PrivateBus session{"DBUS_SESSION_BUS_ADDRESS"};
  testing::FakeBackend backend;
  testing::FakeWebPlatform web;
  testing::FakeDictationWeb dictation{web};
  testing::FakeWebSocketServer relay;
  FixtureApp fixture;
  Person person;
  std::unique_ptr<ui_driver::Program> program;
  std::unique_ptr<ui_driver::Control> control;

 private:
  void seed() {
    backend.set_rows("chat_sessions", {});
    backend.set_rows("chat_messages", {});
    backend.set_rows("profiles", {Json{{"id", "user-1"}, {"default_organization_id", kDictationOrganization}}});
    const Json organizations = Json::array({ui_driver::signed_in_organization(kDictationOrganization)});
    backend.rpc("kb_get_my_organizations", [organizations](const Json&, const httplib::Request&) {
      return testing::FakeAnswer{200, organizations.dump()};
    });
    backend.start();
  }

  void serve_relay(testing::FakeWebSocketSession& session) {
    session.send_text(R"({"message":"RecognitionStarted"})");
    std::vector<std::string> frames;
    while (!session.stopping()) {
      const auto message = session.receive(std::chrono::milliseconds(5));
      if (!message) continue;
      if (!message->text) {
        frames.push_back(message->data);
        continue;
      }
      if (message->data != R"({"message":"EndOfStream"})") continue;
      heard_ = loudest(frames);
      if (!needs_speech_ || heard_.load() > 0.02) {
        session.send_text(Json{{"message", "AddTranscript"}, {"metadata", {{"transcript", final_text_}}}}.dump());
      }
      session.send_text(R"({"message":"EndOfTranscript"})");
      session.close(4000);
      return;
    }
  }

  std::string final_text_;
  bool needs_speech_;
  std::atomic<double> heard_{0};
};

} // namespace corvella::test
