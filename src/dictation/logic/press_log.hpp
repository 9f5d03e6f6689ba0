#pragma once

// One diagnostic line per press of the dictation shortcut: which press, which relay session (shortened),
// how long each step took, what the indicator showed and how the press ended. The lines carry counts,
// times and fixed kinds only, never transcript text or a token.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::dictation {

using Instant = std::chrono::steady_clock::time_point;

// How a press ended: "fn_up", "own_tap", "key_combo" or "error:" followed by the kind on show.
struct EndedBy {
  enum class Kind : std::uint8_t { FnUp, OwnTap, KeyCombo, Error };
  Kind kind = Kind::FnUp;
  std::string_view error_kind; // only for Error; from the indicator's fixed vocabulary

  std::string text() const;
  bool operator==(const EndedBy&) const = default;
};

struct PressMark {
  std::string_view s; // "idle", "starting", "listening", "ending", "error", "hint"
  std::optional<std::string_view> kind;
  std::uint64_t ms = 0;
};

struct TokenStep {
  std::optional<bool> renewed;
  std::uint64_t ms = 0;
};

struct PassStep {
  bool cached = false;
  std::uint64_t ms = 0;
};

struct PressRecord {
  std::uint64_t press = 0;
  std::optional<std::string> sid;
  std::optional<std::uint64_t> held_ms;
  std::vector<PressMark> marks;
  std::optional<std::uint64_t> mic_open_ms;
  std::optional<TokenStep> token;
  std::optional<PassStep> pass;
  std::optional<std::uint64_t> ticket_ms;
  std::optional<std::uint64_t> relay_open_ms;
  std::optional<std::uint64_t> relay_started_ms;
  std::optional<std::uint64_t> first_text_ms;
  std::optional<std::uint64_t> fn_up_ms;
  std::optional<std::uint64_t> last_text_ms;
  std::optional<EndedBy> ended_by;
  std::optional<std::string_view> outcome;
  bool unfinished = false;
  // The transcript was longer than one press types (kMaxTypedChars): the rest was not typed.
  bool typed_capped = false;
  Instant started_at{};

  // Whole milliseconds from the press to the instant.
  std::uint64_t ms_since_press(Instant at) const;
  // "press {...}", the JSON object without white space.
  std::string line() const;
};

void mark_mic_open(PressRecord& record, Instant at);
// Keeps the first 8 characters of the session id when they are 8 ASCII hex digits, else none.
void set_sid(PressRecord& record, std::string_view session_id);
void mark_text(PressRecord& record, Instant at);
// One member of the object: a comma, the key, a colon, the number or null.
void opt(std::string& out, std::string_view key, const std::optional<std::uint64_t>& value);

// A press the task refused to start, logged when its key is let go.
struct IgnoredPress {
  std::uint64_t press = 0;
  // The press whose dictation still runs; none when dictation was not allowed.
  std::optional<std::uint64_t> waiting_for;
  enum class Release : std::uint8_t { Tap, Stop, Combo };
  Release release = Release::Stop;

  std::string line() const;
};

} // namespace corvella::dictation
