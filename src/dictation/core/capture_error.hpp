#pragma once

// Why the microphone capture could not start or stopped delivering.

#include <cstdint>
#include <string_view>

namespace corvella::dictation {

enum class CaptureError : std::uint8_t { MicDenied, NoDevice, Format, Overrun };

// The error kind the indicator shows and the failure text of the microphone test.
constexpr std::string_view capture_error_text(CaptureError error) {
  switch (error) {
    case CaptureError::MicDenied:
      return "mic_denied";
    case CaptureError::NoDevice:
      return "no_microphone";
    case CaptureError::Format:
      return "microphone_format";
    case CaptureError::Overrun:
      return "overrun";
  }
  return "overrun";
}

} // namespace corvella::dictation
