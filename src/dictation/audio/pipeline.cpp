/*
 * Turns interleaved float samples into 16 kHz mono 16-bit frames and offers them to a bounded
 * channel. Pushed audio is downmixed, resampled and cut, then passes the pre-roll, which keeps
 * frames until the release and lets later ones straight through. Finishing belongs after the last
 * push, as it sends the resampler's tail and the short last frame down the same path. The first
 * failure is kept, and no frame is sent after it.
 */
#include "dictation/audio/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvella::dictation {

FrameSender::FrameSender(std::shared_ptr<FrameChannel> channel) : end_(std::make_shared<End>(std::move(channel))) {}

bool FrameSender::offer(Pcm16k frame) const {
  return end_->channel->try_send(std::move(frame));
}

std::pair<FrameSender, std::shared_ptr<FrameChannel>> make_frame_channel(std::size_t capacity) {
  auto channel = std::make_shared<FrameChannel>(std::max<std::size_t>(capacity, 1));
  return {FrameSender(channel), channel};
}

// ---- Resampler

namespace {

// Kernel entries per input sample of distance.
constexpr double kTableSteps = 256.0;

} // namespace

// position_ is an index into the history, which opens with half_width zeros, so the first output
// is centred exactly on the first real sample.
Resampler::Resampler(double step, std::size_t half_width, bool passthrough, std::vector<double> kernel)
    : step_(step),
      half_width_(half_width),
      passthrough_(passthrough),
      kernel_(std::move(kernel)),
      history_(half_width, 0.0F),
      position_(static_cast<double>(half_width)) {}

Result<Resampler, CaptureError> Resampler::create(std::uint32_t input_rate) {
  if (input_rate == 0) return fail(CaptureError::Format);
  // Input samples per output sample: 48000 Hz gives 3, 8000 Hz gives 0.5.
  const double step = static_cast<double>(input_rate) / kOutputRate;
  // 95 % of the output's Nyquist frequency when the device is faster than 16 kHz.
  const double cutoff = 0.475 * std::min(1.0, 1.0 / step);
  const auto half_width = std::max<std::size_t>(16, static_cast<std::size_t>(std::ceil(11.0 * step)));
  const auto width = static_cast<double>(half_width + 1);
  // Covers distances 0 to half_width + 1, both ends included: at 48000 Hz the half width is 33, so
  // 34 * 256 + 1 = 8705 entries.
  const std::size_t entries = (half_width + 1) * 256 + 1;
  std::vector<double> kernel(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    const double x = static_cast<double>(i) / kTableSteps;
    const double y = x * (2.0 * cutoff);
    // The limit at distance 0 is 1; the formula itself would divide zero by zero there.
    const double sinc = y == 0.0 ? 1.0 : std::sin(std::numbers::pi * y) / (std::numbers::pi * y);
    const double t = x / width;
    // Blackman: 1 at distance 0, 0 at the table's end.
    const double window = 0.08 * std::cos(2.0 * std::numbers::pi * t) + (0.5 * std::cos(std::numbers::pi * t) + 0.42);
    kernel[i] = window * (2.0 * cutoff) * sinc;
  }
  return Resampler(step, half_width, input_rate == kOutputRate, std::move(kernel));
}

void Resampler::produce(std::vector<float>& out) {
  const auto half = static_cast<std::ptrdiff_t>(half_width_);
  const auto length = static_cast<std::ptrdiff_t>(history_.size());
  const auto table = static_cast<std::ptrdiff_t>(kernel_.size());
  // An output is computed only when its rightmost neighbour has arrived; otherwise it waits for
  // the next call.
  while (static_cast<std::ptrdiff_t>(std::floor(position_)) + half + 1 < length) {
    const auto centre = static_cast<std::ptrdiff_t>(std::floor(position_));
    double sum = 0.0;
    double weights = 0.0;
    for (std::ptrdiff_t j = centre - half; j <= centre + half + 1; ++j) {
      const double d = std::abs(position_ - static_cast<double>(j)) * kTableSteps;
      const auto k = static_cast<std::ptrdiff_t>(std::floor(d));
      const double f = d - static_cast<double>(k);
      // Interpolates linearly between two table entries. At a whole-number position the last input
      // falls on the table's final entry, which has no successor; its window is 0, so nothing is
      // lost.
      const double w = k + 1 < table ? f * kernel_[k + 1] + (1.0 - f) * kernel_[k] : 0.0;
      sum += static_cast<double>(history_[j]) * w;
      weights += w;
    }
    out.push_back(static_cast<float>(sum / weights));
    position_ += step_;
  }
  // Keep `half_width` samples before the next output's centre, so the history never grows.
  const auto consumed = static_cast<std::ptrdiff_t>(std::floor(position_)) - half;
  // Only whole samples are dropped and the fraction of position_ stays, so the output grid runs on
  // unbroken across calls, however the input is cut up.
  if (consumed > 0) {
    history_.erase(history_.begin(), history_.begin() + consumed);
    position_ -= static_cast<double>(consumed);
  }
}

std::vector<float> Resampler::process(std::span<const float> input) {
  if (passthrough_) return {input.begin(), input.end()};
  history_.insert(history_.end(), input.begin(), input.end());
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(input.size()) / step_) + 2);
  produce(out);
  return out;
}

// The silence added here stays in the history, so no further input may follow.
std::vector<float> Resampler::finish() {
  if (passthrough_) return {};
  // Output positions still inside the real input.
  const double remaining = std::ceil((static_cast<double>(history_.size()) - position_) / step_);
  // Seven samples at 48000 Hz leave a history of 40 and position 33: ceil(7 / 3) = 3 outputs, at
  // 33, 36 and 39. The maximum covers a position already past the end.
  const auto wanted = static_cast<std::size_t>(std::max(0.0, remaining));
  // With this many zeros the loop in produce stops just where the real input ended.
  history_.insert(history_.end(), half_width_ + 1, 0.0F);
  std::vector<float> out;
  produce(out);
  out.resize(std::min(wanted, out.size()));
  return out;
}

// ---- Downmix, framing, pre-roll

Result<std::vector<float>, CaptureError> downmix(std::span<const float> interleaved, std::uint16_t channels) {
  if (channels == 1) return std::vector<float>(interleaved.begin(), interleaved.end());
  // Zero is tested first, so the remainder never divides by zero.
  if (channels == 0 || interleaved.size() % channels != 0) return fail(CaptureError::Format);
  std::vector<float> mono;
  mono.reserve(interleaved.size() / channels);
  const auto count = static_cast<float>(channels);
  for (std::size_t i = 0; i < interleaved.size(); i += channels) {
    // Adding to -0.0 leaves every value as it is, even a negative zero, whose sign a start of +0.0
    // would lose.
    float sum = -0.0F;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i + c];
    mono.push_back(sum / count);
  }
  return mono;
}

std::int16_t quantise(float sample) {
  // 0.5 becomes 16383.5 and rounds to 16384; -1.0 becomes -32767, so -32768 does not occur.
  const float scaled = std::round(std::clamp(sample, -1.0F, 1.0F) * 32767.0F);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
}

std::vector<Pcm16k> Framer::push(std::span<const float> samples) {
  for (const float sample : samples) pending_.push_back(quantise(sample));
  std::vector<Pcm16k> frames;
  std::size_t start = 0;
  // With 3000 samples pending, 500 more give one frame and leave 300 for the next push.
  while (pending_.size() - start >= kFrameSamples) {
    frames.emplace_back(pending_.begin() + static_cast<std::ptrdiff_t>(start),
                        pending_.begin() + static_cast<std::ptrdiff_t>(start + kFrameSamples));
    start += kFrameSamples;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
  return frames;
}

Result<std::optional<Pcm16k>, CaptureError> PreRoll::push(Pcm16k frame) {
  if (released_) return std::optional<Pcm16k>(std::move(frame));
  // 125 frames of 200 ms are 25 seconds of audio; the frame after that fails.
  if (held_.size() >= kPreRollCapacity) return fail(CaptureError::Overrun);
  held_.push_back(std::move(frame));
  return std::optional<Pcm16k>();
}

std::deque<Pcm16k> PreRoll::release() {
  released_ = true;
  // Leaves the deque empty, so a second release hands over nothing.
  return std::exchange(held_, {});
}

// ---- Pipeline

Pipeline::Pipeline(FrameSender sender, Resampler resampler, std::uint16_t channels)
    : sender_(std::move(sender)), resampler_(std::move(resampler)), channels_(channels) {}

void Pipeline::record(CaptureError error) {
  if (!failure_) failure_ = error;
}

void Pipeline::send(Pcm16k frame) {
  // Once a frame is lost, later ones are withheld too, so the consumer gets audio without a gap in
  // the middle.
  if (failure_) return;
  // No retry: a consumer slower than real time loses the rest of the capture, never the callback's time.
  if (!sender_.offer(std::move(frame))) failure_ = CaptureError::Overrun;
}

void Pipeline::hold_or_send(std::vector<Pcm16k> frames) {
  for (auto& frame : frames) {
    auto passed = pre_roll_.push(std::move(frame));
    if (!passed) {
      record(passed.error());
      continue;
    }
    // An empty optional means that the pre-roll kept the frame.
    if (*passed) send(std::move(**passed));
  }
}

void Pipeline::push(std::span<const float> interleaved) {
  if (failure_) return;
  auto mono = downmix(interleaved, channels_);
  if (!mono) {
    failure_ = mono.error();
    return;
  }
  const auto resampled = resampler_.process(*mono);
  hold_or_send(framer_.push(resampled));
}

void Pipeline::finish() {
  if (failure_) return;
  const auto tail = resampler_.finish();
  // The tail goes through the framer before the remainder is taken, since it may still complete a
  // full frame.
  auto frames = framer_.push(tail);
  // The last frame may be short; it is never padded.
  if (auto rest = framer_.take_pending(); !rest.empty()) frames.push_back(std::move(rest));
  // If the pre-roll is still holding, the tail is held as well and goes out with a later release.
  hold_or_send(std::move(frames));
}

void Pipeline::release() {
  // The held frames are offered back to back, up to 125 of them, so a channel without room for the
  // backlog ends in Overrun.
  for (auto& frame : pre_roll_.release()) send(std::move(frame));
}

std::vector<std::uint8_t> encode_frame(const Pcm16k& frame) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(frame.size() * 2);
  for (const std::int16_t sample : frame) {
    // The unsigned copy keeps the bit pattern and shifts in zeros: -2 is 0xFFFE and is written as
    // FE, FF.
    const auto bits = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return bytes;
}

} // namespace corvella::dictation
