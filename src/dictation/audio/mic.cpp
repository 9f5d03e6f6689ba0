/*
 * Records from a microphone on a dedicated thread and feeds the samples, converted to float, into
 * a shared pipeline. The thread opens the device, reports the outcome to the waiting caller, then
 * sleeps on a stop channel until a message arrives or the channel closes, and drops the stream
 * itself. Meanwhile the host's callbacks push into the pipeline under its mutex, which the capture
 * handle also takes to release the preroll or finish. Stopping joins the thread before finishing
 * the pipeline, so no buffer can arrive after the end.
 */
#include "dictation/audio/mic.hpp"

#include <pthread.h>

#include <cstring>
#include <system_error>
#include <utility>

#include "util/one_shot.hpp"
#include "util/text.hpp"

namespace corvella::dictation {

// The plain default returns early and has no "name" key. In the missing case the name is the one
// that was asked for, not that of the device in use.
OrderedJson MicSource::to_json() const {
  OrderedJson json = OrderedJson::object();
  switch (kind) {
    case Kind::Default:
      json["source"] = "default";
      return json;
    case Kind::Named:
      json["source"] = "named";
      break;
    case Kind::DefaultBecauseMissing:
      json["source"] = "defaultBecauseMissing";
      break;
  }
  json["name"] = name;
  return json;
}

// An empty index means the system default is to be opened. Only the wanted name is trimmed, and
// the first exact match wins: with names "A" and "B", wanted " B " gives index 1 and Named "B",
// while "C" gives no index and DefaultBecauseMissing "C".
DeviceChoice choose_device(const std::vector<std::string>& names, const std::optional<std::string>& wanted) {
  if (!wanted) return {std::nullopt, {MicSource::Kind::Default, {}}};
  const std::string trimmed(trim_unicode(*wanted));
  if (trimmed.empty()) return {std::nullopt, {MicSource::Kind::Default, {}}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == trimmed) return {i, {MicSource::Kind::Named, trimmed}};
  }
  return {std::nullopt, {MicSource::Kind::DefaultBecauseMissing, trimmed}};
}

// Devices sharing a name collapse into one entry at the first one's position, since a choice by
// name could not tell them apart.
std::vector<InputDevice> input_devices(const std::vector<std::string>& names,
                                       const std::optional<std::string>& default_name) {
  std::vector<InputDevice> devices;
  for (const auto& name : names) {
    const bool seen =
        std::any_of(devices.begin(), devices.end(), [&](const InputDevice& device) { return device.name == name; });
    if (!seen) devices.push_back({name, default_name && *default_name == name});
  }
  return devices;
}

// Host failures are not reported: without a default no entry is marked, and without an enumeration
// the list is empty.
std::vector<Microphone> list_input_devices(AudioHost& host) {
  std::optional<std::string> default_name;
  if (auto device = host.default_input(); device && *device) default_name = (*device)->name;
  std::vector<std::string> names;
  if (auto devices = host.input_devices()) {
    for (const auto& device : *devices) {
      if (device.name) names.push_back(*device.name);
    }
  }
  return input_devices(names, default_name);
}

void name_this_thread(const char* name) {
  // Linux limits a thread name to 16 bytes with its terminator and rejects longer ones. Copying at
  // most 15 into a zeroed array cuts the name and keeps it terminated.
  char shortened[16] = {};
  std::strncpy(shortened, name, sizeof(shortened) - 1);
  pthread_setname_np(pthread_self(), shortened);
}

namespace {

// The scale of each device sample format's conversion to float.
template <typename Sample>
float to_float(Sample value);
template <>
float to_float(float value) {
  return value;
}
template <>
float to_float(std::int32_t value) {
  return static_cast<float>(value) * 0x1p-31F;
}
template <>
float to_float(std::int16_t value) {
  return static_cast<float>(value) * 0x1p-15F;
}
template <>
float to_float(std::uint16_t value) {
  // Unsigned samples are centred on 32768: 0 becomes -1.0, 32768 becomes 0.0 and 65535 becomes
  // 32767/32768, just under 1.0.
  return static_cast<float>(static_cast<std::int32_t>(value) - 32768) * 0x1p-15F;
}

// The data callback for one sample type: converts into a scratch buffer that keeps its memory between
// calls and pushes it under the pipeline's lock (held for that push only).
template <typename Sample>
DataCallback converting_push(std::shared_ptr<SharedPipeline> shared) {
  return [shared = std::move(shared), scratch = std::vector<float>()](std::span<const std::byte> bytes) mutable {
    // The division rounds down, so trailing bytes that do not fill a sample are ignored.
    const std::size_t count = bytes.size() / sizeof(Sample);
    scratch.clear();
    scratch.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      Sample value;
      // Copied bytewise because a byte span promises no alignment for Sample.
      std::memcpy(&value, bytes.data() + i * sizeof(Sample), sizeof(Sample));
      scratch.push_back(to_float(value));
    }
    const std::lock_guard lock(shared->mutex);
    shared->pipeline.push(scratch);
  };
}

CaptureError kind_of(HostFailure failure) {
  return failure == HostFailure::Denied ? CaptureError::MicDenied : CaptureError::NoDevice;
}

struct Opened {
  std::unique_ptr<AudioStream> stream;
  std::shared_ptr<SharedPipeline> pipeline;
  MicSource source;
};

Result<Opened, CaptureError> open(AudioHost& host, FrameSender frames, const std::optional<std::string>& wanted) {
  // An enumeration error counts as no devices: the default may still be there.
  std::vector<HostDevice> devices;
  if (auto listed = host.input_devices()) devices = std::move(listed).value();
  std::vector<std::string> names;
  names.reserve(devices.size());
  // Nameless devices stay in as empty strings so that an index into names is also one into
  // devices. They cannot be chosen by accident, as choose_device never searches for an empty name.
  for (const auto& device : devices) names.push_back(device.name.value_or(""));

  const DeviceChoice choice = choose_device(names, wanted);
  HostDevice device;
  if (choice.index) {
    device = devices[*choice.index];
  } else {
    auto system_default = host.default_input();
    if (!system_default) return fail(kind_of(system_default.error()));
    if (!*system_default) return fail(CaptureError::NoDevice);
    device = std::move(**system_default);
  }

  const auto config = host.default_config(device);
  if (!config) return fail(CaptureError::NoDevice);
  if (config->channels == 0) return fail(CaptureError::Format);
  auto resampler = TRY(Resampler::create(config->sample_rate));
  // Both callbacks and the capture handle share ownership, so the pipeline outlives the stream and
  // can still be finished after the device is closed.
  auto shared = std::make_shared<SharedPipeline>(Pipeline(std::move(frames), std::move(resampler), config->channels));

  DataCallback on_data;
  switch (config->format) {
    case SampleFormat::Float32:
      on_data = converting_push<float>(shared);
      break;
    case SampleFormat::Signed32:
      on_data = converting_push<std::int32_t>(shared);
      break;
    case SampleFormat::Signed16:
      on_data = converting_push<std::int16_t>(shared);
      break;
    case SampleFormat::Unsigned16:
      on_data = converting_push<std::uint16_t>(shared);
      break;
    case SampleFormat::Other:
      return fail(CaptureError::Format);
  }
  // The device went away or the stream failed: nothing more is sent, the capture still stops normally.
  ErrorCallback on_error = [shared] {
    const std::lock_guard lock(shared->mutex);
    shared->pipeline.record(CaptureError::NoDevice);
  };

  auto stream = host.build_stream(device, *config, std::move(on_data), std::move(on_error));
  if (!stream) return fail(kind_of(stream.error()));
  if (!(*stream)->play()) return fail(CaptureError::NoDevice);
  return Opened{std::move(stream).value(), std::move(shared), choice.source};
}

// What crosses to the caller's thread. The stream is left out because the capture thread keeps it
// and destroys it.
struct Started {
  std::shared_ptr<SharedPipeline> pipeline;
  MicSource source;
};

} // namespace

Capture::Capture(std::shared_ptr<Channel<bool>> stop_signal, MicSource source, std::thread thread,
                 std::shared_ptr<SharedPipeline> pipeline)
    : stop_signal_(std::move(stop_signal)),
      source_(std::move(source)),
      thread_(std::move(thread)),
      pipeline_(std::move(pipeline)) {}

Capture& Capture::operator=(Capture&& other) noexcept {
  if (this != &other) {
    // The old capture must end first: assigning over a joinable std::thread terminates the
    // program.
    end_thread();
    stop_signal_ = std::move(other.stop_signal_);
    source_ = std::move(other.source_);
    thread_ = std::move(other.thread_);
    pipeline_ = std::move(other.pipeline_);
  }
  return *this;
}

Capture::~Capture() {
  end_thread();
}

// Closing comes before joining, since the thread sleeps on the channel and would otherwise never
// wake. Both checks make a second call, or one on a moved-from handle, do nothing.
void Capture::end_thread() {
  if (stop_signal_) stop_signal_->close();
  if (thread_.joinable()) thread_.join();
}

void Capture::release_preroll() {
  const std::lock_guard lock(pipeline_->mutex);
  pipeline_->pipeline.release();
}

std::shared_ptr<SharedPipeline> Capture::stop() && {
  stop_signal_->send(true);
  end_thread();
  {
    const std::lock_guard lock(pipeline_->mutex);
    // The join above means the stream is destroyed and its callbacks are over, so finish sees
    // every pushed sample.
    pipeline_->pipeline.finish();
  }
  stop_signal_.reset();
  // The handle is spent from here on: with the channel and pipeline gone, neither stop nor
  // release_preroll may be called again.
  return std::move(pipeline_);
}

Result<Capture, CaptureError> start_capture(std::shared_ptr<AudioHost> host, FrameSender frames,
                                            std::optional<std::string> wanted) {
  auto stop_signal = std::make_shared<Channel<bool>>();
  auto [report, outcome] = make_one_shot<Result<Started, CaptureError>>();
  std::thread thread;
  try {
    thread = std::thread([host = std::move(host), frames = std::move(frames), wanted = std::move(wanted), stop_signal,
                          report = std::move(report)]() mutable {
      name_this_thread("dictation-mic");
      auto opened = open(*host, std::move(frames), wanted);
      if (!opened) {
        report.send(fail(opened.error()));
        return;
      }
      auto stream = std::move(opened->stream);
      report.send(Started{std::move(opened->pipeline), std::move(opened->source)});
      // A stop message or the handle gone: either way the device is closed.
      static_cast<void>(stop_signal->receive());
      // Destroyed before the thread ends, so whoever joins it knows that delivery has stopped.
      stream.reset();
    });
  } catch (const std::system_error&) {
    return fail(CaptureError::NoDevice);
  }
  // Blocks the caller until the device is playing or has failed. An empty outcome means the thread
  // went away without reporting and counts as NoDevice.
  auto started = outcome.receive();
  if (!started || !*started) {
    // The thread has ended (it reported or went away), so joining does not wait on a device.
    stop_signal->close();
    thread.join();
    return fail(started ? started->error() : CaptureError::NoDevice);
  }
  return Capture(std::move(stop_signal), std::move((*started)->source), std::move(thread),
                 std::move((*started)->pipeline));
}

} // namespace corvella::dictation
