#pragma once

// A scripted audio host: the devices, the default, each device's configuration, and the open streams,
// into which a test delivers buffers and device loss by hand (on the test's thread, as the audio system
// would on its own).

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "dictation/audio/audio_host.hpp"

namespace corvella::dictation::test {

class FakeAudioHost : public AudioHost {
 public:
  struct Device {
    std::string id;
    std::optional<std::string> name;
    std::optional<StreamConfig> config;
  };
  std::vector<Device> devices;
  std::optional<std::string> default_id;
  bool refuse_access = false;

  // Delivers to the stream opened last, as long as it is open (as a real device would).
  template <typename Sample>
  void deliver(const std::vector<Sample>& samples) {
    std::lock_guard lock(mutex_);
    if (open_ != nullptr) {
      open_->on_data({reinterpret_cast<const std::byte*>(samples.data()), samples.size() * sizeof(Sample)});
    }
  }
  void lose_device() {
    std::lock_guard lock(mutex_);
    if (open_ != nullptr) open_->on_error();
  }
  // How many streams were built.
  std::size_t opened() {
    std::lock_guard lock(mutex_);
    return built_;
  }

  Result<std::vector<HostDevice>, HostFailure> input_devices() override {
    if (refuse_access) return fail(HostFailure::Denied);
    std::vector<HostDevice> out;
    for (const auto& device : devices) out.push_back({device.id, device.name});
    return out;
  }
  Result<std::optional<HostDevice>, HostFailure> default_input() override {
    if (refuse_access) return fail(HostFailure::Denied);
    for (const auto& device : devices) {
      if (default_id && device.id == *default_id) return std::optional<HostDevice>(HostDevice{device.id, device.name});
    }
    return std::optional<HostDevice>();
  }
  std::optional<StreamConfig> default_config(const HostDevice& wanted) override {
    for (const auto& device : devices) {
      if (device.id == wanted.id) return device.config;
    }
    return std::nullopt;
  }
  Result<std::unique_ptr<AudioStream>, HostFailure> build_stream(const HostDevice&, const StreamConfig&,
                                                                 DataCallback on_data,
                                                                 ErrorCallback on_error) override {
    auto stream = std::make_unique<Stream>(*this, std::move(on_data), std::move(on_error));
    std::lock_guard lock(mutex_);
    ++built_;
    open_ = stream.get();
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

 private:
  // Dropping the stream drops its callbacks and their share of the pipeline.
  struct Stream : AudioStream {
    Stream(FakeAudioHost& h, DataCallback data, ErrorCallback error)
        : host(h), on_data(std::move(data)), on_error(std::move(error)) {}
    ~Stream() override {
      std::lock_guard lock(host.mutex_);
      if (host.open_ == this) host.open_ = nullptr;
    }
    bool play() override { return true; }
    FakeAudioHost& host;
    DataCallback on_data;
    ErrorCallback on_error;
  };
  std::mutex mutex_;
  Stream* open_ = nullptr;
  std::size_t built_ = 0;
};

} // namespace corvella::dictation::test
