#pragma once

// What the microphone capture needs of the platform's audio system: the devices that offer input, the
// system's default input device, a device's own stream format, and a stream opened in that format that
// calls back with every buffer the device delivers and once when it fails or goes away. The program's
// host is PulseAudio (dictation_bridge); tests script one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace corvella::dictation {

enum class SampleFormat : std::uint8_t {
  Float32,
  Signed32,
  Signed16,
  Unsigned16,
  // Anything else the device may use (8-bit, 64-bit float, unsigned 32-bit, ...): not captured.
  Other,
};

// A device's default input configuration.
struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::Other;
};

// One input device as the host enumerates it: its host-side identity and its name, none when the name
// cannot be read.
struct HostDevice {
  std::string id;
  std::optional<std::string> name;
};

// Why the host could not answer.
enum class HostFailure : std::uint8_t {
  // The audio system refused this program access to the microphone.
  Denied,
  // The audio system is not reachable or failed.
  Unavailable,
};

// Interleaved samples of one buffer in the stream's sample format, native byte order.
using DataCallback = std::function<void(std::span<const std::byte>)>;
// The stream failed or its device disappeared; no data follows.
using ErrorCallback = std::function<void()>;

// An open stream; dropping it stops delivery, and no callback runs once the destructor has returned.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Starts delivery; false when the device refuses.
  virtual bool play() = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The devices that offer input, in enumeration order.
  virtual Result<std::vector<HostDevice>, HostFailure> input_devices() = 0;
  // The system's default input device; none when there is none.
  virtual Result<std::optional<HostDevice>, HostFailure> default_input() = 0;
  // None when the device's configuration cannot be read (e.g. it went away).
  virtual std::optional<StreamConfig> default_config(const HostDevice& device) = 0;
  // A stream in `config`, not yet playing. Callbacks run on the host's own thread and must not wait.
  virtual Result<std::unique_ptr<AudioStream>, HostFailure> build_stream(const HostDevice& device,
                                                                         const StreamConfig& config,
                                                                         DataCallback on_data,
                                                                         ErrorCallback on_error) = 0;
};

} // namespace corvella::dictation
