// The PulseAudio host against a real server of the test's own (support/own-audio, fixtures/audio/
// test.pa): speech played into the null sink and captured from its monitor "Test Mic", the device list,
// the device choice, a format the pipeline cannot take, a source removed during a capture, and the
// microphone test on the sine source.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dictation/audio/mic.hpp"
#include "dictation/audio/mic_test.hpp"
#include "dictation_bridge/pulse_host.hpp"
#include "support/event_recorder.hpp"
#include "support/wait.hpp"

namespace corvella::dictation {
namespace {

using namespace std::chrono_literals;
using Kind = MicSource::Kind;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// Plays a 440 Hz sine of amplitude 1/2 into the sink behind the source "Sine": a minute of it, ended
// when the player ends, or a signal of exactly `seconds` that finished() waits for. A signal of a set
// length goes to the server whole (the stream's buffer holds it all), so a player that the machine
// does not schedule in time leaves no gap in it.
class SinePlayer {
 public:
  static constexpr std::uint32_t kRate = 48000;

  explicit SinePlayer(std::optional<std::uint32_t> seconds = std::nullopt)
      : wav_(std::filesystem::temp_directory_path() / ("sine-" + std::to_string(getpid()) + ".wav")) {
    const std::uint32_t count = kRate * seconds.value_or(60);
    std::vector<std::int16_t> samples(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      samples[i] = static_cast<std::int16_t>(std::lround(16383.5 * std::sin(2.0 * M_PI * 440.0 * i / kRate)));
    }
    std::FILE* file = std::fopen(wav_.c_str(), "wb");
    const auto put32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, file); };
    const auto put16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, file); };
    std::fwrite("RIFF", 1, 4, file);
    put32(36 + count * 2);
    std::fwrite("WAVEfmt ", 1, 8, file);
    put32(16);
    put16(1);
    put16(1);
    put32(kRate);
    put32(kRate * 2);
    put16(2);
    put16(16);
    std::fwrite("data", 1, 4, file);
    put32(count * 2);
    std::fwrite(samples.data(), 2, count, file);
    std::fclose(file);
    const std::string latency = "--latency-msec=" + std::to_string(seconds ? (*seconds + 1) * 1000 : 20);
    pid_ = fork();
    if (pid_ == 0) {
      execlp("paplay", "paplay", "--device=tone", latency.c_str(), wav_.c_str(), nullptr);
      _exit(127);
    }
  }
  ~SinePlayer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(wav_);
  }

  // Waits until the player has played the whole signal into the sink (paplay drains its stream
  // before it ends); true when it ended well.
  bool finished() {
    int status = 0;
    const bool waited = pid_ > 0 && waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::filesystem::path wav_;
  pid_t pid_ = -1;
};

double rms_dbfs(const Pcm16k& frame) {
  double sum = 0.0;
  for (const auto sample : frame) sum += (sample / 32767.0) * (sample / 32767.0);
  return 10.0 * std::log10(sum / static_cast<double>(frame.size()) + 1e-12);
}

TEST(PulseCapture, SpeechArrivesAsFramesOf3200Samples) {
  const std::filesystem::path wav =
      std::filesystem::temp_directory_path() / ("hallo-" + std::to_string(getpid()) + ".wav");
  ASSERT_EQ(std::system(("espeak-ng -v de -w " + wav.string() + " 'Hallo Welt'").c_str()), 0);
  auto [sender, frames] = make_frame_channel(250);
  auto capture = start_capture(dictation_bridge::pulse_audio_host(), std::move(sender), std::nullopt);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->source(), (MicSource{Kind::Default, ""}));
  capture->release_preroll();
  // paplay plays in real time into the null sink and returns when the speech has been played.
  ASSERT_EQ(std::system(("paplay --device=speech " + wav.string()).c_str()), 0);
  std::filesystem::remove(wav);
  auto pipeline = std::move(capture).value().stop();
  pipeline.reset(); // closes the channel after the tail
  double loudest = -200.0;
  std::size_t full = 0;
  std::size_t count = 0;
  while (auto frame = frames->receive()) {
    ++count;
    if (frame->size() == kFrameSamples) ++full;
    loudest = std::max(loudest, rms_dbfs(*frame));
  }
  EXPECT_GE(full, 3U);        // "Hallo Welt" lasts about a second
  EXPECT_GE(full + 1, count); // only the last may be short
  EXPECT_GT(loudest, -40.0);
}

TEST(PulseCapture, DeviceListWithoutRepeatsAndWithItsDefault) {
  const auto host = dictation_bridge::pulse_audio_host();
  EXPECT_EQ(list_input_devices(*host),
            (std::vector<Microphone>{{"Test Mic", true}, {"Twin", false}, {"Sine", false}, {"Bytes", false}}));
}

TEST(PulseCapture, NoReachableServerMeansNoDevices) {
  const std::string server = std::getenv("PULSE_SERVER");
  setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  const auto host = dictation_bridge::pulse_audio_host();
  EXPECT_EQ(list_input_devices(*host), std::vector<Microphone>{});
  auto [sender, frames] = make_frame_channel(8);
  const auto capture = start_capture(host, std::move(sender), std::nullopt);
  setenv("PULSE_SERVER", server.c_str(), 1);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), CaptureError::NoDevice);
}

TEST(PulseCapture, MissingNameOpensTheDefaultAndEightBitsAreRefused) {
  const auto host = dictation_bridge::pulse_audio_host();
  {
    auto [sender, frames] = make_frame_channel(8);
    auto capture = start_capture(host, std::move(sender), " Gone ");
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->source(), (MicSource{Kind::DefaultBecauseMissing, "Gone"}));
  }
  auto [sender, frames] = make_frame_channel(8);
  const auto capture = start_capture(host, std::move(sender), "Bytes");
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), CaptureError::Format);
}

TEST(PulseCapture, TwentyFourBitAndOtherEndianSourcesCaptureConvertedByTheServer) {
  for (const std::string format : {"s24le", "s24-32le", "s24be", "s32be", "float32be", "s16be"}) {
    const std::string module = run("pactl load-module module-null-source source_name=deep format=" + format +
                                   " rate=48000 channels=2 description=Deep");
    ASSERT_FALSE(module.empty()) << format;
    {
      auto [sender, frames] = make_frame_channel(250);
      auto capture = start_capture(dictation_bridge::pulse_audio_host(), std::move(sender), "Deep");
      ASSERT_TRUE(capture) << format << ": " << static_cast<int>(capture.error());
      EXPECT_EQ(capture->source(), (MicSource{Kind::Named, "Deep"}));
      capture->release_preroll();
      // A null source sends silence in real time: whole frames of 200 ms at 16 kHz.
      const auto frame = frames->receive_for(5s);
      ASSERT_TRUE(frame) << format;
      EXPECT_EQ(frame->size(), kFrameSamples) << format;
    }
    ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0) << format;
  }
}

TEST(PulseCapture, SourceRemovedDuringACaptureStopsTheFrames) {
  const std::string module = run("pactl load-module module-null-source source_name=leaving description=Leaving");
  ASSERT_FALSE(module.empty());
  auto [sender, frames] = make_frame_channel(250);
  auto capture = start_capture(dictation_bridge::pulse_audio_host(), std::move(sender), "Leaving");
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->source(), (MicSource{Kind::Named, "Leaving"}));
  capture->release_preroll();
  ASSERT_TRUE(frames->receive_for(5s));
  ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
  // The source sent a frame every 200 ms; once it is gone a whole second passes without one.
  std::size_t after = 0;
  while (frames->receive_for(1s) && after < 50) ++after;
  EXPECT_LT(after, 50U);
  auto pipeline = std::move(capture).value().stop();
  EXPECT_EQ(pipeline->pipeline.failure(), CaptureError::NoDevice);
  // The failure also drops the tail: nothing more reaches the channel.
  EXPECT_EQ(frames->size(), 0U);
}

TEST(PulseMicTest, SineGivesFiveLevelsASecondAtTheFormulasLevel) {
  corvella::test::EventRecorder events; // outlives the test's reader
  mic_test::Running running(dictation_bridge::pulse_audio_host());
  const auto tested = running.start(events, "Sine", "t1");
  ASSERT_TRUE(tested);
  EXPECT_EQ(tested->to_json().dump(), R"({"source":"named","name":"Sine"})");
  const auto levels_seen = [&] {
    std::vector<float> levels;
    for (const auto& level : events.payloads(mic_test::kLevelEvent)) {
      EXPECT_EQ(level["token"], "t1");
      levels.push_back(level["level"].get<float>());
    }
    return levels;
  };
  // The source is silent until the sine plays: the first level is the floor.
  ASSERT_TRUE(corvella::test::eventually([&] { return !levels_seen().empty(); }, 60s));
  EXPECT_EQ(levels_seen().front(), 0.0F);

  // Two seconds of signal, then silence again. Once the player has played it all and two silent
  // frames have come after the last loud one, every frame of the sine has been measured.
  constexpr int kSineSeconds = 2;
  {
    SinePlayer sine(kSineSeconds);
    ASSERT_TRUE(sine.finished());
  }
  std::vector<float> levels;
  ASSERT_TRUE(corvella::test::eventually(
      [&] {
        levels = levels_seen();
        const auto last_loud = std::find_if(levels.rbegin(), levels.rend(), [](float l) { return l > 0.0F; });
        return last_loud != levels.rend() && last_loud - levels.rbegin() >= 2;
      },
      60s));
  const auto loud_begin = std::find_if(levels.begin(), levels.end(), [](float l) { return l > 0.0F; });
  const auto loud_end = std::find_if(levels.rbegin(), levels.rend(), [](float l) { return l > 0.0F; }).base();
  const std::vector<float> loud(loud_begin, loud_end);

  // The sine has amplitude 1/2: mean square 1/8, about -9 dBFS.
  const float expected = (10.0F * std::log10(0.125F) + 60.0F) / 60.0F;
  // Counted in the signal's own time: a level per 200 ms frame is ten levels for two seconds of
  // sine, or eleven where the sine begins and ends inside a frame. The frames' energy adds up to the
  // sine's: ten full frames' worth, whatever frames it was cut into.
  EXPECT_GE(loud.size(), 5U * kSineSeconds);
  EXPECT_LE(loud.size(), 5U * kSineSeconds + 1);
  double full_frames = 0.0;
  for (const float level : loud) {
    EXPECT_LE(level, expected + 0.005F);
    full_frames += std::pow(10.0, (60.0 * level - 60.0) / 10.0) / 0.125;
  }
  EXPECT_NEAR(full_frames, 5.0 * kSineSeconds, 0.5);
  // Only the first and the last frame can hold part of the sine: the others are at the formula's level.
  for (std::size_t i = 1; i + 1 < loud.size(); ++i) EXPECT_NEAR(loud[i], expected, 0.005F) << "frame " << i;

  EXPECT_TRUE(running.stop("t1"));
  running.shut_down();
  EXPECT_EQ(events.payloads(mic_test::kEndedEvent).size(), 1U);
}

TEST(PulseMicTest, SecondStartEndsTheFirstAndAStaleTokenChangesNothing) {
  const SinePlayer sine;
  corvella::test::EventRecorder events; // outlives the test's reader
  mic_test::Running running(dictation_bridge::pulse_audio_host());
  ASSERT_TRUE(running.start(events, std::nullopt, "first"));
  const auto second = running.start(events, "Sine", "second");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->to_json().dump(), R"({"source":"named","name":"Sine"})");
  ASSERT_TRUE(corvella::test::eventually([&] { return !events.payloads(mic_test::kEndedEvent).empty(); }));
  EXPECT_EQ(events.payloads(mic_test::kEndedEvent), (std::vector<OrderedJson>{OrderedJson{{"token", "first"}}}));

  EXPECT_FALSE(running.stop("first"));
  const auto seen = events.payloads(mic_test::kLevelEvent).size();
  ASSERT_TRUE(corvella::test::eventually([&] { return events.payloads(mic_test::kLevelEvent).size() >= seen + 2; }));
  EXPECT_EQ(events.payloads(mic_test::kLevelEvent).back()["token"], "second");
  EXPECT_EQ(events.payloads(mic_test::kEndedEvent).size(), 1U);
  EXPECT_TRUE(running.stop("second"));
  EXPECT_FALSE(running.stop(std::nullopt));
  running.shut_down();
  EXPECT_EQ(events.payloads(mic_test::kEndedEvent).back(), (OrderedJson{{"token", "second"}}));
}

} // namespace
} // namespace corvella::dictation
