#pragma once

// Typing a dictation into the application that had the focus when it began. The injector remembers
// exactly what it typed, plans every change as backspaces followed by an insertion, and stops typing
// for good once the target is no longer safe to type into.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dictation/core/typing.hpp"

namespace corvella::dictation {

// The platform side of typing: the queries every write asks and the two actions it takes. The desktop
// bridge implements it; tests replace it with a recording fake.
class TypingTarget {
 public:
  virtual ~TypingTarget() = default;
  // The process id of the frontmost application, -1 when there is none.
  virtual std::int32_t frontmost_pid() = 0;
  virtual bool secure_input() = 0;
  virtual bool accessibility_trusted() = 0;
  virtual void send_backspaces(std::int32_t count) = 0;
  // False when the text did not arrive (the display connection was lost, a character could not be
  // mapped to a key): the injector then stops typing instead of counting text that is not there.
  virtual bool type_text(std::string_view text) = 0;
};

// A text given as a change of the one before it: that text's first `kept` bytes (at a character
// boundary), then `added`. A change with `kept` 0 gives the whole text. Messages of a dictation carry
// changes, so that each costs in what it changed, not in the length of the whole transcript.
struct TextChange {
  std::size_t kept = 0;
  std::string added;
  bool operator==(const TextChange&) const = default;

  // The text this change leads to from `text` (a `kept` beyond its end keeps all of it).
  void apply_to(std::string& text) const;
};

struct TypingPlan {
  std::string insert;
  std::size_t backspaces = 0;
  bool operator==(const TypingPlan&) const = default;
};

// The report of one successful write; counts are Unicode scalar values.
struct WriteRecord {
  std::uint32_t number = 0;
  std::size_t at = 0;
  std::size_t back = 0;
  std::size_t inserted = 0;
  std::size_t now = 0;
  std::optional<std::uint64_t> since_previous_ms;
  bool operator==(const WriteRecord&) const = default;
};

// "write #3 · at 7 · back 3 · insert 2 · now 9 chars · 40 ms after the previous" (or "first"): counts
// only, never the text.
std::string write_line(const WriteRecord& record);

// What stands before the cursor when typing begins.
struct FieldStart {
  bool operator==(const FieldStart&) const = default;
};
struct After {
  char32_t character = 0;
  bool operator==(const After&) const = default;
};
struct Undetermined {
  bool operator==(const Undetermined&) const = default;
};
using CursorContext = std::variant<FieldStart, After, Undetermined>;

// The bridge's answer: 0xFFFFFFFF undetermined, 0 the start of the field, else the character before
// the cursor when it is a Unicode scalar value.
CursorContext cursor_context(std::uint32_t value);

// The text without control characters (C0, DEL, C1; tab, line feed and carriage return stay) and
// without bidirectional formatting characters: typed as keys they would act in the focused
// application (a terminal runs ^O, ^C ends a program) or reorder what the person sees.
std::string without_controls(std::string_view text);

// The most characters one press types; a longer transcript is cut there.
inline constexpr std::size_t kMaxTypedChars = 20'000;

TypingPlan plan(std::string_view typed, std::string_view target);
// Levenshtein distance in scalar values.
std::size_t change_magnitude(std::string_view a, std::string_view b);
// The empty text or one space, so the first word does not stick to the word before the cursor.
std::string_view leading_separator(const CursorContext& context);
std::string_view context_kind(const CursorContext& context);

class Injector {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  Injector(
      TypingTarget& target, std::string_view separator, std::function<void(const WriteRecord&)> on_write,
      std::int32_t target_pid, TypingMode mode, Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Brings the application up to date while recording, with the text `change` makes of the text of the
  // apply before (the empty text before the first); the error when a write is refused now or was refused
  // earlier. It costs in what the change touches: the text it keeps is neither read nor copied again.
  std::optional<InjectError> apply(const TextChange& change);
  // The same for a whole text.
  std::optional<InjectError> apply(std::string_view text) { return apply(TextChange{0, std::string(text)}); }
  // Types the final text; the injector is finished afterwards.
  std::variant<Outcome, InjectError> end(std::string_view text) &&;
  // The one place that touches the application: deletes `plan.backspaces` characters of the typed text
  // and types the insertion after what remains.
  std::optional<InjectError> write(const TypingPlan& plan);

  const std::string& typed_text() const { return typed_text_; }
  // Whether a text was cut at kMaxTypedChars.
  bool capped() const { return capped_; }

 private:
  std::string target_of(std::string_view text);
  // The target of the applied text, brought up to date with a change of that text.
  void follow(const TextChange& change);
  std::size_t target_size() const { return clean_chars_ == 0 ? 0 : target_.size(); }

  TypingTarget& sink_;
  std::string typed_text_;
  std::size_t typed_chars_ = 0;
  // What apply() types towards, kept in step with the applied text: the separator and the text without
  // its controls, cut at the limit (none of it while that text is empty).
  std::string target_;
  std::size_t clean_chars_ = 0;
  // The applied text's size, the bytes of it that target_ stands for, and where the first character
  // past the limit starts when it was reached.
  std::size_t source_size_ = 0;
  std::size_t converted_ = 0;
  std::optional<std::size_t> past_limit_at_;
  // Each control left out of target_: where it starts in the applied text, and the bytes left out up to
  // its end.
  std::vector<std::pair<std::size_t, std::size_t>> left_out_;
  // The bytes at the start of typed_text_ and of the target that agree, up to a character boundary.
  std::size_t agreed_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_write_;
  std::string_view separator_;
  std::function<void(const WriteRecord&)> on_write_;
  std::int32_t target_pid_;
  std::uint32_t writes_ = 0;
  TypingMode mode_;
  std::optional<InjectError> failure_;
  bool capped_ = false;
  Clock clock_;
};

} // namespace corvella::dictation
