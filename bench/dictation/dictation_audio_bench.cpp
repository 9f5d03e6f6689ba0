// Measures dictation's audio path:
// - the pipeline converting 48 kHz stereo floats (10 ms buffers) on one core, as a multiple of real time;
// - start_capture to the first frame on the real microphone host (the server named by PULSE_SERVER; the
//   device given, else the default source), median of the runs;
// - how much a capture whose consumer never reads grows the process: 10 minutes of audio pushed at once
//   into a capture that was released and one that never is (frame channel and pre-roll are capped).
//
// Run: tests/support/own-audio build/bin/bench_dictation_audio [runs] [device]   (not part of ctest)
// The test server's "Twin" is a null source that delivers as a microphone does; its "Test Mic" is the
// monitor of a sink that, with nothing playing, renders two seconds at a time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dictation/audio/mic.hpp"
#include "dictation_bridge/pulse_host.hpp"
#include "resident_memory.hpp"

using namespace corvella;
using namespace corvella::dictation;
using Clock = std::chrono::steady_clock;

namespace {

using bench::resident_kib;

double pipeline_speed() {
  auto [sender, frames] = make_frame_channel(100000);
  Pipeline pipeline(std::move(sender), std::move(Resampler::create(48000)).value(), 2);
  pipeline.release();
  const std::vector<float> buffer(960, 0.25F); // 10 ms of stereo
  constexpr int kBuffers = 60 * 100;           // one minute
  const auto start = Clock::now();
  for (int i = 0; i < kBuffers; ++i) pipeline.push(buffer);
  pipeline.finish();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return 60.0 / seconds;
}

double first_frame_ms(const std::shared_ptr<AudioHost>& host, const std::optional<std::string>& device) {
  auto [sender, frames] = make_frame_channel(250);
  const auto start = Clock::now();
  auto capture = start_capture(host, std::move(sender), device);
  if (!capture) return -1.0;
  capture->release_preroll();
  if (!frames->receive_for(std::chrono::seconds(5))) return -1.0;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Hands whatever the capture pushes straight back to the bench, which delivers minutes of audio at once.
class PushingHost final : public AudioHost {
 public:
  DataCallback on_data;
  Result<std::vector<HostDevice>, HostFailure> input_devices() override { return std::vector<HostDevice>{}; }
  Result<std::optional<HostDevice>, HostFailure> default_input() override {
    return std::optional<HostDevice>(HostDevice{"mic", "Mic"});
  }
  std::optional<StreamConfig> default_config(const HostDevice&) override {
    return StreamConfig{48000, 2, SampleFormat::Float32};
  }
  Result<std::unique_ptr<AudioStream>, HostFailure> build_stream(const HostDevice&, const StreamConfig&,
                                                                 DataCallback data, ErrorCallback) override {
    on_data = std::move(data);
    struct Playing : AudioStream {
      bool play() override { return true; }
    };
    return std::unique_ptr<AudioStream>(std::make_unique<Playing>());
  }
};

double never_read_growth_mib(bool release) {
  auto host = std::make_shared<PushingHost>();
  auto [sender, frames] = make_frame_channel(250);
  const std::size_t before = resident_kib();
  auto capture = start_capture(host, std::move(sender), std::nullopt);
  if (!capture) return -1.0;
  if (release) capture->release_preroll();
  const std::vector<float> buffer(960, 0.25F);
  for (int i = 0; i < 600 * 100; ++i) {
    host->on_data({reinterpret_cast<const std::byte*>(buffer.data()), buffer.size() * sizeof(float)});
  }
  const std::size_t after = resident_kib();
  return static_cast<double>(after > before ? after - before : 0) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::optional<std::string> device = argc > 2 ? std::optional<std::string>(argv[2]) : std::nullopt;
  std::vector<double> speeds;
  for (int i = 0; i < runs; ++i) speeds.push_back(pipeline_speed());
  std::sort(speeds.begin(), speeds.end());
  std::printf("pipeline 48 kHz stereo: %.0fx real time (median of %d)\n", speeds[speeds.size() / 2], runs);

  const auto host = dictation_bridge::pulse_audio_host();
  std::vector<double> latencies;
  for (int i = 0; i < runs; ++i) latencies.push_back(first_frame_ms(host, device));
  std::sort(latencies.begin(), latencies.end());
  std::printf("start_capture to first frame: %.0f ms median, %.0f ms worst (%d runs; -1: no frame)\n",
              latencies[latencies.size() / 2], latencies.back(), runs);

  std::printf("never-read capture, released: +%.2f MiB resident\n", never_read_growth_mib(true));
  std::printf("never-read capture, held in the pre-roll: +%.2f MiB resident\n", never_read_growth_mib(false));
  return 0;
}
