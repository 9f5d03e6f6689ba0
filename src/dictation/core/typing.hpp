#pragma once

// How typing a dictation went and how it types: why a write was refused, the typing mode while
// recording and how much of the text reached the focused application, with their text forms.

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

// How much of a dictation reached the focused application.
enum class Outcome {
  // The final text stands completely in the application, or nothing was left to type.
  Inserted,
  // Some text typed while recording was left although the final text differs, or the relay ended
  // abnormally after text had been typed.
  Kept,
  // The final text was not typed.
  NotTyped,
};

// "inserted", "kept", "not_typed": the history's, the press log's and the log lines' form.
constexpr std::string_view outcome_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::Inserted:
      return "inserted";
    case Outcome::Kept:
      return "kept";
    case Outcome::NotTyped:
      return "not_typed";
  }
  return "not_typed";
}

} // namespace corvella::dictation
