#pragma once

// The values the dictation controller shares with the rest of the engine: the choice a dictation runs
// with, and how much of it reached the focused application.

#include <string_view>

#include "dictation/ticket.hpp"

namespace corvella::dictation {

// The mode and language of one dictation, copied when it starts.
struct Choice {
  Language language = Language::Auto;
  bool medical = false;

  bool operator==(const Choice&) const = default;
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
