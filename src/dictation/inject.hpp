#pragma once

// The values of typing into the focused application that the controller and the indicator share.

#include <cstdint>
#include <string_view>

namespace corvella::dictation {

// Why a write into the focused application was refused.
enum class InjectError : std::uint8_t {
  // The frontmost application is not the one that was in front when the injector was made.
  FrontmostChanged = 0,
  SecureInput = 1,
  // The program is not (or no longer) trusted to send keys.
  AccessibilityLost = 2,
};

// The kind under which the indicator shows it.
constexpr std::string_view inject_error_kind(InjectError error) {
  switch (error) {
    case InjectError::FrontmostChanged:
      return "focus_changed";
    case InjectError::SecureInput:
      return "secure_input";
    case InjectError::AccessibilityLost:
      return "accessibility_lost";
  }
  return "accessibility_lost";
}

constexpr std::string_view inject_error_name(InjectError error) {
  switch (error) {
    case InjectError::FrontmostChanged:
      return "FrontmostChanged";
    case InjectError::SecureInput:
      return "SecureInput";
    case InjectError::AccessibilityLost:
      return "AccessibilityLost";
  }
  return "AccessibilityLost";
}

// How transcript changes are typed while recording.
enum class TypingMode : std::uint8_t {
  // Corrections of what was typed are carried out while recording.
  Streaming = 0,
  // Only additions are typed, never a correction.
  Committed = 1,
};

} // namespace corvella::dictation
