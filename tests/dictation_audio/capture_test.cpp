// The capture over a scripted audio host: the device choice, the device list, the conversions of the
// device formats, the formats it refuses, device loss, stop before release; the microphone test's level
// and its commands' answers.

#include <gtest/gtest.h>

#include "commands/command.hpp"
#include "commands/microphone_commands.hpp"
#include "dictation/audio/mic.hpp"
#include "dictation/audio/mic_test.hpp"
#include "dictation_audio/fake_audio_host.hpp"
#include "support/event_recorder.hpp"

namespace corvella::dictation {
namespace {

using Kind = MicSource::Kind;

// Feeds samples from a scripted host through the capture and reads what arrives in a frame
// channel. Samples are converted to 16-bit values at 16 kHz, cut into frames of 3200 and held in a
// pre-roll until it is released. Stopping consumes the capture and hands back its pipeline, which
// can still be released or asked for its failure. Device choice and device list are plain
// functions checked by tables, and the microphone test's commands run over the same kind of host.
TEST(ChooseDevice, TrimsAndMatchesExactly) {
  const std::vector<std::string> names = {"USB Mic", "Headset", "USB Mic"};
  struct Case {
    std::optional<std::string> wanted;
    // Pairs an index into the names, where none means the default device, with the source that is
    // reported to the caller.
    DeviceChoice choice;
  };
  // The wanted name is trimmed, no-break spaces included, and then compared with case. A name that
  // is not found falls back to the default device but keeps its trimmed text, so the caller can
  // say which one is missing.
  const std::vector<Case> cases = {
      {std::nullopt, {std::nullopt, {Kind::Default, ""}}},
      {"   ", {std::nullopt, {Kind::Default, ""}}},
      {"\u00a0 Headset \t", {1, {Kind::Named, "Headset"}}},
      {"USB Mic", {0, {Kind::Named, "USB Mic"}}}, // the first of two equal names
      {"headset", {std::nullopt, {Kind::DefaultBecauseMissing, "headset"}}},
      {" Gone ", {std::nullopt, {Kind::DefaultBecauseMissing, "Gone"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_device(names, c.wanted), c.choice) << c.wanted.value_or("<none>");
}

TEST(InputDevices, DropsRepeatsAndMarksTheDefault) {
  // The second A is dropped and the order of first appearance stays. The default is found by name.
  EXPECT_EQ(input_devices({"A", "B", "A", "C"}, "B"),
            (std::vector<InputDevice>{{"A", false}, {"B", true}, {"C", false}}));
  EXPECT_EQ(input_devices({}, std::nullopt), std::vector<InputDevice>{});
  // The name is written for a missing device, but left out for the default, where it is empty.
  EXPECT_EQ(MicSource({Kind::DefaultBecauseMissing, "X"}).to_json().dump(),
            R"({"source":"defaultBecauseMissing","name":"X"})");
  EXPECT_EQ(MicSource({Kind::Default, ""}).to_json().dump(), R"({"source":"default"})");
  EXPECT_EQ(InputDevice({"A", true}).to_json().dump(), R"({"name":"A","isDefault":true})");
}

// One device that is also the default. Its id and its name differ in case, and a test that picks
// it by name has to use "Mic".
std::shared_ptr<test::FakeAudioHost> host_with(SampleFormat format, std::uint32_t rate = 16000,
                                               std::uint16_t channels = 1) {
  auto host = std::make_shared<test::FakeAudioHost>();
  host->devices = {{"mic", "Mic", StreamConfig{rate, channels, format}}};
  host->default_id = "mic";
  return host;
}

TEST(Capture, UnsignedSixteenBitValuesAreCentred) {
  auto host = host_with(SampleFormat::Unsigned16);
  auto [sender, frames] = make_frame_channel(8);
  auto capture = start_capture(host, std::move(sender), std::nullopt);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->source(), (MicSource{Kind::Default, ""}));
  // 32768 is the middle of the unsigned range and becomes 0. The value 0 becomes -1.0 and is
  // written as -32767, so the scale is the same on both sides, and 65535 becomes 32767/32768
  // before rounding.
  host->deliver(std::vector<std::uint16_t>{32768, 0, 65535});
  auto pipeline = std::move(capture).value().stop();
  // Stopped before the release: the short last frame waits in the pre-roll.
  EXPECT_EQ(frames->size(), 0U);
  {
    // The mutex lives inside the object that the pipeline handle points to, so this block must end
    // and unlock before the reset below can destroy it.
    const std::lock_guard lock(pipeline->mutex);
    pipeline->pipeline.release();
  }
  // Three samples are far short of a full frame, yet they arrive as one frame on release, so the
  // end of a recording is not lost.
  EXPECT_EQ(frames->try_receive(), (Pcm16k{0, -32767, quantise(32767.0F / 32768.0F)}));
  // The pipeline still holds the sending side of the channel, so the handle is given up before the
  // channel is checked for its end.
  pipeline.reset();
  EXPECT_TRUE(frames->is_drained());
}

TEST(Capture, FormatsAndDevicesItCannotOpen) {
  struct Case {
    std::string what;
    std::shared_ptr<test::FakeAudioHost> host;
    CaptureError error;
  };
  // This host has a device but no default, unlike the next one, which has no devices at all. Both
  // must give NoDevice, so the capture does not pick some other device by itself.
  auto no_default = host_with(SampleFormat::Float32);
  no_default->default_id.reset();
  auto no_devices = std::make_shared<test::FakeAudioHost>();
  auto refused = host_with(SampleFormat::Float32);
  refused->refuse_access = true;
  const std::vector<Case> cases = {
      {"64-bit float or 8-bit", host_with(SampleFormat::Other), CaptureError::Format},
      {"no channels", host_with(SampleFormat::Float32, 16000, 0), CaptureError::Format},
      {"rate 0", host_with(SampleFormat::Float32, 0), CaptureError::Format},
      {"no default", no_default, CaptureError::NoDevice},
      {"no devices", no_devices, CaptureError::NoDevice},
      {"access refused", refused, CaptureError::MicDenied},
  };
  for (const auto& c : cases) {
    auto [sender, frames] = make_frame_channel(8);
    const auto capture = start_capture(c.host, std::move(sender), std::nullopt);
    ASSERT_FALSE(capture) << c.what;
    EXPECT_EQ(capture.error(), c.error) << c.what;
    // The refusal has to come before a stream is opened, so there is none to close afterwards.
    EXPECT_EQ(c.host->opened(), 0U) << c.what;
    EXPECT_TRUE(frames->is_closed()) << c.what; // nothing of the attempt is left
  }
}

TEST(Capture, DeviceLossStopsTheFramesAndStopStillReturns) {
  auto host = host_with(SampleFormat::Signed16);
  auto [sender, frames] = make_frame_channel(8);
  auto capture = start_capture(host, std::move(sender), "Mic");
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->source(), (MicSource{Kind::Named, "Mic"}));
  // With the pre-roll released first, a full frame goes straight to the channel and can be counted
  // while the capture still runs.
  capture->release_preroll();
  // 3200 samples at 16 kHz are 0.2 seconds and fill exactly one frame.
  host->deliver(std::vector<std::int16_t>(3200, 1 << 14));
  EXPECT_EQ(frames->size(), 1U);
  host->lose_device();
  // These samples would make two more frames, but the count stays at 1 because the device is
  // already lost. The reason is kept in the pipeline, where it can be read after the stop.
  host->deliver(std::vector<std::int16_t>(6400, 1 << 14));
  auto pipeline = std::move(capture).value().stop();
  EXPECT_EQ(pipeline->pipeline.failure(), CaptureError::NoDevice);
  EXPECT_EQ(frames->size(), 1U);
}

TEST(MicTest, LevelIsLinearInDecibels) {
  // The scale runs from -60 dB to 0 dB. 3277 of 32767 is about 0.1, or -20 dB, so the level is
  // 40/60 = 0.667. The value 32 lies just under -60 dB and is held at 0, and an empty frame gives
  // 0 too.
  const std::vector<std::pair<Pcm16k, float>> cases = {
      {Pcm16k(3200, 0), 0.0F},      {Pcm16k(3200, 32767), 1.0F}, {Pcm16k(3200, -32767), 1.0F},
      {Pcm16k(3200, 3277), 0.667F}, {Pcm16k(3200, 32), 0.0F},    {Pcm16k(), 0.0F},
  };
  for (const auto& [frame, level] : cases) EXPECT_NEAR(mic_test::frame_level(frame), level, 0.001F);
}

TEST(MicTest, CommandsAnswerTheTestedDeviceTheFailureTextAndTheList) {
  auto host = host_with(SampleFormat::Float32);
  // The commands and the test share this one running object, so the test can shut down what the
  // start command began.
  auto running = std::make_shared<mic_test::Running>(host);
  const auto commands = commands::make_microphone_commands(host, running);
  corvella::test::EventRecorder events;
  commands::CommandContext context;
  context.events = &events;
  const auto call = [&](const commands::CommandBody& body, const Json& args) {
    const commands::ArgReader reader("dictation_mic_test_start", args);
    return body(context, reader);
  };
  EXPECT_EQ(call(commands.dictation_list_microphones, Json::object())->dump(), R"([{"name":"Mic","isDefault":true}])");
  // " Other " is trimmed and not in the list, so the test runs on the default device and the
  // answer says so.
  const auto started = call(commands.dictation_mic_test_start, Json{{"device", " Other "}, {"token", "t1"}});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->dump(), R"({"source":"defaultBecauseMissing","name":"Other"})");
  // One full frame at 0.1 of full scale gives the single level event of 0.667 checked below.
  host->deliver(std::vector<float>(3200, 0.1F));
  EXPECT_EQ(call(commands.dictation_mic_test_stop, Json{{"token", "t1"}})->dump(), "null");
  // The events are read after the shutdown, when no further level can arrive, so the counts of one
  // level and one end are final.
  running->shut_down();
  const auto levels = events.payloads(mic_test::kLevelEvent);
  ASSERT_EQ(levels.size(), 1U);
  EXPECT_EQ(levels[0]["token"], "t1");
  EXPECT_NEAR(levels[0]["level"].get<float>(), 0.667F, 0.001F);
  EXPECT_EQ(events.payloads(mic_test::kEndedEvent), (std::vector<OrderedJson>{OrderedJson{{"token", "t1"}}}));

  // With no devices left, starting fails with the text the page receives, while listing still
  // succeeds and answers an empty list.
  host->devices.clear();
  const auto failed = call(commands.dictation_mic_test_start, Json{{"token", "t2"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().value, "no_microphone");
  EXPECT_EQ(call(commands.dictation_list_microphones, Json::object())->dump(), "[]");
}

} // namespace
} // namespace corvella::dictation
