// The real program in its test mode, signed in against the fake cloud: a note with a recording block
// shows the recording's card, and its player plays the WAV file that the fake storage serves at the
// signed address the web platform hands out, under the pages' own policy (no violation recorded).
// Play is pressed with the pointer of the program's display, as a person presses it. Keeps the card
// while it plays as ${CORVELLA_TEST_RUN_DIR}/ui/note-recording-playing.png.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"

// Last: the X headers' macros (None, Bool, Status) would clash with names in the headers above.
#include "ui/display_input.hpp"

namespace corvella {
namespace {

using namespace ui_driver;

constexpr const char* kPerson = "6f1c9a52-3d7e-4b8a-9c21-5e4d3b2a1f00";
constexpr const char* kOrganization = "8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d";
constexpr const char* kNote = "2d4f6a8c-1b3e-4d5f-8a7c-9e0b1d2c3f4a";
constexpr const char* kRecording = "0a0a0a0a-0000-4000-8000-0000000000c1";
constexpr int kSeconds = 4;

// A mono 16-bit PCM WAV file of a 440 Hz tone, `seconds` long at 8 kHz.
std::string wave(int seconds) {
  constexpr std::uint32_t rate = 8000;
  const std::uint32_t data = rate * 2 * static_cast<std::uint32_t>(seconds);
  std::string out;
  const auto put = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  out += "RIFF";
  put(36 + data, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2); // PCM
  put(1, 2); // one channel
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  out += "data";
  put(data, 4);
  for (std::uint32_t i = 0; i < data / 2; ++i) {
    const double sample = 8000.0 * std::sin(2.0 * 3.141592653589793 * 440.0 * i / rate);
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(sample)), 2);
  }
  return out;
}

TEST(NoteRecordingsProgram, ANotesRecordingPlaysTheWaveTheStorageServes) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_person_in_organization(backend, kPerson, kOrganization, false);
  const std::string object = std::string("recordings/") + kRecording + ".wav";
  backend.put_object(object, wave(kSeconds), "audio/wav");
  backend.start();

  // The note holds the recording's block; the web platform knows the recording and signs its audio
  // address on the storage.
  testing::FakeWebPlatform web;
  web.put_note(
      {kNote, kOrganization, "Besprechung",
       std::string("<p>Besprechung mit Frau Özdemir</p><div data-note-recording=\"") + kRecording + "\"></div>", 1,
       "2026-12-18T09:00:00.000Z", "2026-12-18T09:00:00.000Z"});
  const auto json = [](const Json& body) {
    return testing::FakeHttpServer::respond(200, body.dump(), "application/json");
  };
  web.server().route("GET", "/api/notes/transcription/capability",
                     json({{"enabled", true},
                           {"maxBytes", 52'428'800},
                           {"maxDurationSec", 7200},
                           {"languages", Json::array({"de", "en"})}}));
  const Json recording{{"id", kRecording},         {"fileName", "Besprechung.wav"},
                       {"status", "completed"},    {"text", "Guten Tag. Wir verschieben den Termin."},
                       {"detectedLanguage", "de"}, {"durationSec", kSeconds},
                       {"sizeBytes", 64'044},      {"hasAudio", true},
                       {"retryable", false},       {"failureReason", nullptr}};
  web.server().route("GET", std::string("/api/notes/") + kNote + "/recordings",
                     json({{"items", Json::array({recording})}}));
  web.server().route("GET", std::string("/api/notes/recordings/") + kRecording + "/audio",
                     json({{"url", backend.signed_object_url(object)}}));

  const Settings settings = signed_in_settings(backend, backend.issue_token(kPerson, "anna@example.test"),
                                               {{"HARNESS_WEB_URL", web.base_url()}});
  Program program("note-recordings", "control.sock", {}, "ui_signed_in_program", settings);
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell.value("ok", false) && shell["value"].is_string()) << shell.dump() << program.log();

  // Every refusal of the pages' policy from here on is kept.
  ASSERT_TRUE(control
                  .ask(eval("window.__violations = []; document.addEventListener('securitypolicyviolation', (e) => "
                            "window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`)); "
                            "location.hash = '#/notes/" +
                            std::string(kNote) + "'; return true"))
                  .value("ok", false));
  const std::string card = std::string("[data-recording-card=\"") + kRecording + "\"]";
  const Json shown = control.ask_until(
      eval("return document.querySelector('" + card + "')?.dataset.recordingStatus ?? null"),
      [](const Json& v) { return v == "completed"; }, std::chrono::seconds(30));
  ASSERT_EQ(shown["value"], "completed") << shown.dump() << program.log();

  // Play is pressed as a person presses it, with the pointer of the program's display.
  ASSERT_TRUE(click_page_element(control, card + " [data-player-toggle]")) << program.log();
  // The position moves only while the element plays; the slider's end is the file's duration.
  const Json player = control.ask_until(
      eval(R"(
      const player = document.querySelector(')" +
           card + R"( [data-recording-player]');
      const slider = player.querySelector('input[type="range"]');
      return { playing: player.dataset.playing, position: Number(slider.value), duration: Number(slider.max),
               failed: !!player.querySelector('[data-player-failed]') };)"),
      [](const Json& v) {
        return v.is_object() && (v["failed"] == true || (v["playing"] == "true" && v["position"] > 0.5));
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(player["value"].is_object()) << player.dump() << program.log();
  EXPECT_EQ(player["value"]["failed"], false) << player.dump() << program.log();
  EXPECT_EQ(player["value"]["playing"], "true") << player.dump();
  EXPECT_GT(player["value"]["position"].get<double>(), 0.5) << player.dump();
  EXPECT_NEAR(player["value"]["duration"].get<double>(), kSeconds, 0.1) << player.dump();
  keep_snapshot(control, "main", "note-recording-playing.png");

  const Json violations = control.ask(eval("return window.__violations"));
  EXPECT_EQ(violations["value"], Json::array()) << violations.dump();
  const auto fetched = backend.storage_requests();
  ASSERT_FALSE(fetched.empty());
  EXPECT_EQ(fetched.front().path, "/storage/v1/object/sign/" + object);
}

} // namespace
} // namespace corvella
