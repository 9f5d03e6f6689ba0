// The audio pipeline: the resampler's kernels, the downmix, the framer's quantisation, the pre-roll's
// cap, the first-failure latch and the non-blocking offer, and the relay's frame bytes.

#include <gtest/gtest.h>

#include <vector>

#include "dictation/audio/pipeline.hpp"

namespace corvella::dictation {
namespace {

// In each row entries is (half_width + 1) * 256 + 1, and taps is 2 * half_width + 2 except at
// 16000, where samples pass through and taps is 0. For 48000 the step is 48000 / 16000 = 3, with
// 34 * 256 + 1 = 8705 entries and 2 * 33 + 2 = 68 taps.
struct KernelCase {
  std::uint32_t rate;
  double step;
  std::size_t half_width;
  std::size_t entries;
  std::size_t taps;
};

TEST(Resampler, KernelSizesAndTapsPerRate) {
  const std::vector<KernelCase> cases = {
      {8000, 0.5, 16, 4353, 34},      {16000, 1.0, 16, 4353, 0},  {24000, 1.5, 17, 4609, 36},
      {44100, 2.75625, 31, 8193, 64}, {48000, 3.0, 33, 8705, 68}, {96000, 6.0, 66, 17153, 134},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto resampler = Resampler::create(c.rate);
    ASSERT_TRUE(resampler);
    EXPECT_DOUBLE_EQ(resampler->step(), c.step);
    EXPECT_EQ(resampler->half_width(), c.half_width);
    EXPECT_EQ(resampler->kernel().size(), c.entries);
    EXPECT_EQ(resampler->taps(), c.taps);
    EXPECT_EQ(resampler->passthrough(), c.rate == 16000);
    EXPECT_NEAR(resampler->kernel().back(), 0.0, 1e-12); // the window closes at the table's end
  }
  // A rate of 0 comes back as an error value, so a caller must test the result before using the
  // resampler.
  const auto zero = Resampler::create(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), CaptureError::Format);
}

struct Run {
  std::shared_ptr<FrameChannel> frames;
  Pipeline pipeline;
};

Run pipeline_at(std::uint32_t rate, std::uint16_t channels, std::size_t capacity = 250) {
  auto [sender, frames] = make_frame_channel(capacity);
  auto resampler = Resampler::create(rate);
  return Run{frames, Pipeline(std::move(sender), std::move(resampler).value(), channels)};
}

// Takes only what is queued now: try_receive ends the loop at an empty channel, although the
// pipeline in Run still holds the sender and the channel has not closed.
std::vector<Pcm16k> drain(FrameChannel& frames) {
  std::vector<Pcm16k> out;
  while (auto frame = frames.try_receive()) out.push_back(std::move(*frame));
  return out;
}

TEST(Pipeline, SixteenKilohertzMonoPassesTheQuantisedSamplesThrough) {
  auto run = pipeline_at(16000, 1);
  run.pipeline.release();
  std::vector<float> input(4000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 200) / 100.0F - 1.0F;
  // The cut falls inside the first frame, so the framer must carry samples from one push to the
  // next: 1234 + 2766 = 4000 = 3200 + 800.
  run.pipeline.push(std::span(input).first(1234));
  run.pipeline.push(std::span(input).subspan(1234));
  run.pipeline.finish();
  const auto frames = drain(*run.frames);
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[0].size(), 3200U);
  EXPECT_EQ(frames[1].size(), 800U); // only the framer's remainder
  for (std::size_t i = 0; i < input.size(); ++i) {
    ASSERT_EQ(frames[i / 3200][i % 3200], quantise(input[i])) << i;
  }
}

TEST(Pipeline, FortyEightKilohertzStereoConstantGivesFiveFullFramesWhateverTheBuffers) {
  // 96000 interleaved values are 48000 stereo pairs, or one second, which gives 16000 output
  // samples = 5 * 3200. The sizes are even, so no push splits a pair; with 4096 the last push
  // holds the remaining 1792 values.
  for (const std::size_t buffer : {480U, 1000U, 4096U, 96000U}) {
    SCOPED_TRACE(buffer);
    auto run = pipeline_at(48000, 2);
    run.pipeline.release();
    const std::vector<float> second(96000, 0.25F);
    for (std::size_t at = 0; at < second.size(); at += buffer) {
      run.pipeline.push(std::span(second).subspan(at, std::min(buffer, second.size() - at)));
    }
    run.pipeline.finish();
    const auto frames = drain(*run.frames);
    ASSERT_EQ(frames.size(), 5U);
    // Joined so that one index runs over all 16000 output samples. With step 3 and half width 33,
    // output i draws on inputs 3i - 33 to 3i + 33: i = 11 starts at input 0, and i = 15988 ends at
    // 47997, still inside the signal.
    Pcm16k all;
    for (const auto& frame : frames) {
      EXPECT_EQ(frame.size(), 3200U);
      all.insert(all.end(), frame.begin(), frame.end());
    }
    // The resampler assumes silence before the first and after the last input sample.
    for (std::size_t i = 11; i <= 15988; ++i) ASSERT_EQ(all[i], 8192) << i;
    EXPECT_NE(all.front(), 8192);
    EXPECT_NE(all.back(), 8192);
  }
}

TEST(Pipeline, HundredMillisecondsGiveOneFrameOf1600Samples) {
  for (const std::uint32_t rate : {48000U, 16000U}) {
    SCOPED_TRACE(rate);
    auto run = pipeline_at(rate, 1);
    run.pipeline.release();
    // 4800 samples at 48000 and 1600 at 16000 both come to 1600 output samples, too few for a full
    // frame, so it takes finish() to send them.
    run.pipeline.push(std::vector<float>(rate / 10, 0.1F));
    run.pipeline.finish();
    const auto frames = drain(*run.frames);
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].size(), 1600U);
  }
}

TEST(Pipeline, BufferNotAMultipleOfTheChannelsRecordsFormatAndSilencesTheCapture) {
  auto run = pipeline_at(16000, 2);
  run.pipeline.release();
  run.pipeline.push(std::vector<float>(1001, 0.5F));
  EXPECT_EQ(run.pipeline.failure(), CaptureError::Format);
  // This buffer divides evenly into 8000 pairs, enough for two full frames, so the empty channel
  // shows that the first failure stopped the capture.
  run.pipeline.push(std::vector<float>(16000, 0.5F));
  run.pipeline.finish();
  EXPECT_TRUE(drain(*run.frames).empty());
  EXPECT_EQ(run.pipeline.failure(), CaptureError::Format);
}

TEST(Pipeline, PreRollHolds125FramesAndThe126thSpoilsTheCapture) {
  auto run = pipeline_at(16000, 1);
  // Before release() full frames are held back and the channel stays empty. 125 frames of 3200
  // samples are 25 seconds at 16000.
  run.pipeline.push(std::vector<float>(125 * 3200, 0.1F));
  EXPECT_EQ(run.pipeline.held(), 125U);
  EXPECT_EQ(run.pipeline.failure(), std::nullopt);
  EXPECT_EQ(run.frames->size(), 0U);
  run.pipeline.push(std::vector<float>(3200, 0.1F));
  EXPECT_EQ(run.pipeline.failure(), CaptureError::Overrun);
  // The overrun also costs the 125 frames held before it: a later release() sends none of them.
  run.pipeline.release();
  EXPECT_TRUE(drain(*run.frames).empty());
}

TEST(Pipeline, ReleaseIntoEightPlacesSendsEightAndRecordsOverrunAtTheNinth) {
  auto run = pipeline_at(16000, 1, 8);
  std::vector<float> input;
  // Each frame has its own constant, 0.00 to 0.09, so its first sample shows which frame arrived
  // and in what order.
  for (int frame = 0; frame < 10; ++frame) input.insert(input.end(), 3200, static_cast<float>(frame) / 100.0F);
  run.pipeline.push(input);
  EXPECT_EQ(run.pipeline.held(), 10U);
  run.pipeline.release();
  EXPECT_EQ(run.pipeline.failure(), CaptureError::Overrun);
  const auto frames = drain(*run.frames);
  ASSERT_EQ(frames.size(), 8U);
  for (int frame = 0; frame < 8; ++frame) EXPECT_EQ(frames[frame][0], quantise(static_cast<float>(frame) / 100.0F));
  // Nothing more once the latch is set.
  run.pipeline.push(std::vector<float>(3200, 0.1F));
  // The drain has freed all eight places, so the channel is empty because of the latch and not for
  // lack of room.
  EXPECT_EQ(run.frames->size(), 0U);
}

TEST(Framer, QuantisesWithClampAndHalvesAwayFromZero) {
  // The sample is clamped to -1..1 and scaled by 32767, so -1.0 gives -32767 and not -32768. 0.5
  // scales to 16383.5 and rounds to 16384; 0.25 scales to 8191.75 and rounds to 8192.
  const std::vector<std::pair<float, std::int16_t>> cases = {
      {1.5F, 32767}, {-1.5F, -32767}, {1.0F, 32767}, {-1.0F, -32767}, {0.5F, 16384}, {0.25F, 8192}, {0.0F, 0},
  };
  for (const auto& [sample, value] : cases) EXPECT_EQ(quantise(sample), value) << sample;
}

TEST(Downmix, AveragesEachGroupAndRefusesZeroChannels) {
  const std::vector<float> stereo = {0.5F, 0.25F, -1.0F, 1.0F};
  EXPECT_EQ(*downmix(stereo, 2), (std::vector<float>{0.375F, 0.0F}));
  EXPECT_EQ(*downmix(stereo, 1), stereo);
  EXPECT_EQ(downmix(stereo, 0).error(), CaptureError::Format);
  EXPECT_EQ(downmix(stereo, 3).error(), CaptureError::Format);
}

TEST(EncodeFrame, TwoBytesLittleEndianPerSample) {
  EXPECT_EQ(encode_frame(Pcm16k{1, -2}), (std::vector<std::uint8_t>{0x01, 0x00, 0xFE, 0xFF}));
  EXPECT_EQ(encode_frame(Pcm16k(3200, 7)).size(), 6400U);
}

TEST(FrameSender, TheChannelClosesWhenTheLastCopyGoes) {
  auto [sender, frames] = make_frame_channel(2);
  {
    const FrameSender copy = sender;
    EXPECT_TRUE(copy.offer(Pcm16k{1}));
    // The move leaves the outer sender without a share in the channel; otherwise it would outlive
    // the block and keep the channel open.
    const FrameSender gone = std::move(sender);
  }
  EXPECT_TRUE(frames->is_closed());
  // A closed channel still hands out what was queued; only then does receive() answer nullopt.
  EXPECT_EQ(frames->receive(), Pcm16k{1});
  EXPECT_EQ(frames->receive(), std::nullopt);
}

} // namespace
} // namespace corvella::dictation
