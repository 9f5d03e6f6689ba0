#pragma once

// The audio pipeline: whatever a microphone delivers (interleaved 32-bit floats at the device's own rate
// and channel count) becomes frames of 16 kHz mono signed 16-bit audio, 3200 samples (200 ms) each,
// offered to a bounded frame channel without ever waiting. Until the consumer is ready (the relay is
// connected), finished frames are held back in a pre-roll of at most 125 frames.
//
//   auto [sender, frames] = make_frame_channel(250);
//   Pipeline pipeline(std::move(sender), TRY(Resampler::create(48000)), 2);
//   pipeline.push(samples);      // on the audio callback thread, under the pipeline's lock
//   pipeline.release();          // once the consumer is ready
//   pipeline.finish();           // once, when the audio stopped: the resampler's tail, the short frame
//
// The pipeline is pure computation plus one non-blocking offer; it knows nothing of devices or threads.
// A failure is never reported: the consumer sees the frames stop.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "dictation/core/capture_error.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace corvella::dictation {

// One frame: mono, 16000 samples a second; a full frame holds kFrameSamples, only a capture's last may
// be shorter, none is empty.
using Pcm16k = std::vector<std::int16_t>;

inline constexpr std::uint32_t kOutputRate = 16000;
inline constexpr std::size_t kFrameSamples = 3200;
inline constexpr std::size_t kPreRollCapacity = 125;

using FrameChannel = Channel<Pcm16k>;

// The sending end of a bounded frame channel. Copies share one end; the channel closes for its receiver
// when the last copy goes, so dropping the pipeline that owns it ends the consumer's receive loop.
class FrameSender {
 public:
  explicit FrameSender(std::shared_ptr<FrameChannel> channel);

  // Never waits: false when the channel is full or closed (the frame is dropped).
  bool offer(Pcm16k frame) const;

 private:
  struct End {
    explicit End(std::shared_ptr<FrameChannel> c) : channel(std::move(c)) {}
    End(const End&) = delete;
    End& operator=(const End&) = delete;
    ~End() { channel->close(); }
    std::shared_ptr<FrameChannel> channel;
  };
  std::shared_ptr<End> end_;
};

// A frame channel of `capacity` frames (at least 1): its sending end and the channel to receive from.
std::pair<FrameSender, std::shared_ptr<FrameChannel>> make_frame_channel(std::size_t capacity);

// A windowed-sinc resampler from the device's rate to 16 kHz. Every output is normalised by its own
// weights, so a constant input keeps its value; the history starts with silence, so it adds no delay.
class Resampler {
 public:
  // `Format` for rate 0.
  static Result<Resampler, CaptureError> create(std::uint32_t input_rate);

  // The 16 kHz samples that can be computed so far.
  std::vector<float> process(std::span<const float> input);
  // The samples still inside the real input, computed against trailing silence.
  std::vector<float> finish();

  double step() const { return step_; }
  std::size_t half_width() const { return half_width_; }
  bool passthrough() const { return passthrough_; }
  const std::vector<double>& kernel() const { return kernel_; }
  // Input samples each output sample weighs (0 with passthrough).
  std::size_t taps() const { return passthrough_ ? 0 : 2 * half_width_ + 2; }

 private:
  Resampler(double step, std::size_t half_width, bool passthrough, std::vector<double> kernel);
  void produce(std::vector<float>& out);

  double step_;
  std::size_t half_width_;
  bool passthrough_;
  std::vector<double> kernel_;
  std::vector<float> history_;
  double position_;
};

// Interleaved samples to mono: the mean of each group of `channels`; `Format` for zero channels or a
// count that is not a multiple of them.
Result<std::vector<float>, CaptureError> downmix(std::span<const float> interleaved, std::uint16_t channels);

// Quantises 16 kHz floats and cuts them into full frames.
class Framer {
 public:
  std::vector<Pcm16k> push(std::span<const float> samples);
  // What does not fill a frame yet; emptied by the caller at the end of a capture.
  Pcm16k take_pending() { return std::exchange(pending_, {}); }

 private:
  Pcm16k pending_;
};

// One sample as the framer stores it: clamped to [-1, 1], scaled by 32767, rounded half away from zero.
std::int16_t quantise(float sample);

// Holds frames back until released; at most kPreRollCapacity of them.
class PreRoll {
 public:
  // Released: the frame to send now. Holding: nothing, or `Overrun` (the frame dropped) when full.
  Result<std::optional<Pcm16k>, CaptureError> push(Pcm16k frame);
  // Ends the hold-back for good and hands over what was held, oldest first.
  std::deque<Pcm16k> release();
  std::size_t held() const { return held_.size(); }

 private:
  std::deque<Pcm16k> held_;
  bool released_ = false;
};

// One capture's pipeline. Callers hold one mutex around every call (the audio callback pushes, the
// stopping thread finishes, the consumer releases).
class Pipeline {
 public:
  Pipeline(FrameSender sender, Resampler resampler, std::uint16_t channels);

  void push(std::span<const float> interleaved);
  void finish();
  void release();

  // The first failure of the capture; never changes once set.
  std::optional<CaptureError> failure() const { return failure_; }
  // Records `error` unless a failure is recorded already (the capture's device went away).
  void record(CaptureError error);
  std::size_t held() const { return pre_roll_.held(); }

 private:
  void hold_or_send(std::vector<Pcm16k> frames);
  void send(Pcm16k frame);

  FrameSender sender_;
  Resampler resampler_;
  Framer framer_;
  PreRoll pre_roll_;
  std::uint16_t channels_;
  std::optional<CaptureError> failure_;
};

// A frame as the relay receives it: each sample two bytes, two's complement, little-endian.
std::vector<std::uint8_t> encode_frame(const Pcm16k& frame);

} // namespace corvella::dictation
