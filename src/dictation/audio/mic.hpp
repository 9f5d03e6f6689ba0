#pragma once

// Microphone capture: opens the person's chosen input device (or the system default), runs it on a
// thread of its own ("dictation-mic") and feeds what it delivers into a pipeline that puts 16 kHz frames
// into the caller's frame channel. Also the device list of the settings view.
//
//   auto [sender, frames] = make_frame_channel(250);
//   auto capture = TRY(start_capture(host, std::move(sender), saved_name));
//   capture.release_preroll();               // once the relay is connected
//   auto pipeline = std::move(capture).stop(); // the tail lands in the channel (or the pre-roll)

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation/audio/audio_host.hpp"
#include "dictation/audio/pipeline.hpp"
#include "dictation/core/capture_error.hpp"
#include "util/channel.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::dictation {

// Which device a capture uses.
struct MicSource {
  enum class Kind : std::uint8_t {
    // No microphone saved (or a blank name): the system default.
    Default,
    // The saved microphone, found; `name` trimmed.
    Named,
    // A saved microphone no device has now: the system default; `name` is the saved name, trimmed.
    DefaultBecauseMissing,
  };
  Kind kind = Kind::Default;
  std::string name;

  // {"source":"default"}, {"source":"named","name":...}, {"source":"defaultBecauseMissing","name":...}
  OrderedJson to_json() const;
  bool operator==(const MicSource&) const = default;
};

// One entry of the device list; answered to the front end as {"name": ..., "isDefault": ...}.
struct InputDevice {
  std::string name;
  bool is_default = false;

  static constexpr auto json_fields() {
    using R = InputDevice;
    return record::describe<R>("struct InputDevice", Wording::Serde, record::required("name", &R::name),
                               record::required("isDefault", &R::is_default));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const InputDevice&) const = default;
};
using Microphone = InputDevice;

struct DeviceChoice {
  // An index into the device names; none: the system default device.
  std::optional<std::size_t> index;
  MicSource source;
  bool operator==(const DeviceChoice&) const = default;
};

// The device to use for `wanted` among the current input devices' names (enumeration order): the first
// exact (byte-wise, case-sensitive) match of the trimmed name, else the system default.
DeviceChoice choose_device(const std::vector<std::string>& names, const std::optional<std::string>& wanted);

// The list without repeated names (the first stays in place), the default device marked.
std::vector<InputDevice> input_devices(const std::vector<std::string>& names,
                                       const std::optional<std::string>& default_name);

// The host's input devices for the settings view; empty when the host cannot enumerate.
std::vector<Microphone> list_input_devices(AudioHost& host);

// The pipeline of one capture, shared by the capture handle and the stream's two callbacks; every
// pipeline operation is made under `mutex`, held only for that operation.
struct SharedPipeline {
  SharedPipeline(Pipeline p) : pipeline(std::move(p)) {}
  std::mutex mutex;
  Pipeline pipeline;
};

// A running capture, owned by its caller. Dropping it without `stop` also closes the device, but the
// last partial frame and the resampler's tail are lost.
class Capture {
 public:
  Capture(Capture&&) noexcept = default;
  Capture& operator=(Capture&&) noexcept;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture();

  const MicSource& source() const { return source_; }
  // Ends the pipeline's hold-back: held frames go to the channel, later ones straight after.
  void release_preroll();
  // Closes the device, waits for the capture thread and flushes the pipeline. The caller may still
  // release the pipeline returned, or drop it, which closes the frame channel.
  std::shared_ptr<SharedPipeline> stop() &&;

 private:
  friend Result<Capture, CaptureError> start_capture(std::shared_ptr<AudioHost> host, FrameSender frames,
                                                     std::optional<std::string> wanted);
  Capture(std::shared_ptr<Channel<bool>> stop_signal, MicSource source, std::thread thread,
          std::shared_ptr<SharedPipeline> pipeline);
  void end_thread();

  std::shared_ptr<Channel<bool>> stop_signal_;
  MicSource source_;
  std::thread thread_;
  std::shared_ptr<SharedPipeline> pipeline_;
};

// Opens the wanted device (none: the system default) on the thread "dictation-mic" and returns once it
// is playing or has failed. `NoDevice` when no device can be opened, `Format` for a format the pipeline
// cannot take, `MicDenied` when the audio system refuses access.
Result<Capture, CaptureError> start_capture(std::shared_ptr<AudioHost> host, FrameSender frames,
                                            std::optional<std::string> wanted);

// Names the calling thread; Linux keeps the first 15 bytes.
void name_this_thread(const char* name);

} // namespace corvella::dictation
