/*
 * Turns successive versions of a transcript into keystrokes for one application, sending each
 * difference as backspaces plus an insertion. While recording, apply() lets follow() update
 * target_ in place, extends agreed_, and hands the remaining difference to write(). end() instead
 * rebuilds the target from the whole final text and compares it through plan(), without using
 * target_. Both act through write(), which queries the application first and keeps its first
 * failure for later calls. Offsets such as kept, agreed_ and converted_ are bytes, while
 * backspaces and the typing limit count scalar values.
 */
#include "dictation/logic/inject.hpp"

#include <algorithm>
#include <climits>
#include <vector>

#include "util/text.hpp"

namespace corvella::dictation {

namespace {

// The byte count is an upper bound for the reserve, since a scalar takes at least one byte.
std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = decode_utf8_char(text, at);
    out.push_back(c.code_point);
    at += c.length;
  }
  return out;
}

// Characters the next word attaches to directly: after "(" or "-" leading_separator() adds no
// space.
bool is_opening_or_joining(char32_t c) {
  switch (c) {
    case U'"':
    case U'#':
    case U'\'':
    case U'(':
    case U'-':
    case U'/':
    case U'@':
    case U'[':
    case U'_':
    case U'{':
    case U'\u2018':
    case U'\u201C':
      return true;
    default:
      return false;
  }
}

bool is_control(char32_t c) {
  // These three lie below 0x20, so they must be let through before the range test.
  if (c == U'\t' || c == U'\n' || c == U'\r') return false;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  // Bidirectional marks, embeddings, overrides and isolates.
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// UTF-8 continuation bytes have 10 as their top two bits: in "é" (C3 A9), A9 & C0 gives 80.
bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The bytes of the last `count` characters of a text.
std::size_t last_chars_bytes(std::string_view text, std::size_t count) {
  // Walks back from the end, one lead byte per character, so the cost depends on `count` and not
  // on the text. For "aé" and 1 it returns 2; a `count` beyond the text returns its whole size.
  std::size_t at = text.size();
  for (; count > 0 && at > 0; --count) {
    --at;
    while (at > 0 && is_continuation(text[at])) --at;
  }
  return text.size() - at;
}

} // namespace

void TextChange::apply_to(std::string& text) const {
  // Without the minimum, a `kept` beyond the end would pad the text with zero bytes.
  text.resize(std::min(kept, text.size()));
  text += added;
}

std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = decode_utf8_char(text, at);
    // Copies the source bytes instead of encoding the code point again.
    if (!is_control(c.code_point)) out += text.substr(at, c.length);
    at += c.length;
  }
  return out;
}

std::string write_line(const WriteRecord& record) {
  std::string line = "write #" + std::to_string(record.number) + " \u00B7 at " + std::to_string(record.at) +
                     " \u00B7 back " + std::to_string(record.back) + " \u00B7 insert " +
                     std::to_string(record.inserted) + " \u00B7 now " + std::to_string(record.now) + " chars \u00B7 ";
  if (record.since_previous_ms)
    line += std::to_string(*record.since_previous_ms) + " ms after the previous";
  else
    line += "first";
  return line;
}

CursorContext cursor_context(std::uint32_t value) {
  if (value == 0xFFFFFFFFu) return Undetermined{};
  if (value == 0) return FieldStart{};
  // Surrogates and values above 0x10FFFF are not scalar values, so After holds none of them when
  // it is made here.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return Undetermined{};
  return After{static_cast<char32_t>(value)};
}

// From "hello wrld" to "hello world" the common start is 7 characters, which gives 3 backspaces
// and the insertion "orld".
TypingPlan plan(std::string_view typed, std::string_view target) {
  // Common prefix by scalar value, walked in bytes so the insertion is a plain suffix of the target.
  std::size_t typed_at = 0;
  std::size_t target_at = 0;
  std::size_t common = 0;
  while (typed_at < typed.size() && target_at < target.size()) {
    const auto a = decode_utf8_char(typed, typed_at);
    const auto b = decode_utf8_char(target, target_at);
    if (a.code_point != b.code_point) break;
    typed_at += a.length;
    target_at += b.length;
    ++common;
  }
  return TypingPlan{std::string(target.substr(target_at)), utf8_length(typed) - common};
}

// Keeps two rows of the distance table instead of the whole table. "hello wrld" and "hello world"
// shrink to "" and "o" once their common ends are gone, so the answer is 1 without filling a row.
std::size_t change_magnitude(std::string_view a, std::string_view b) {
  auto left = scalars(a);
  auto right = scalars(b);
  // A common start and end add nothing to the distance; without them a small correction of a long text
  // costs in the correction, not in the text squared.
  const auto start = std::mismatch(left.begin(), left.end(), right.begin(), right.end());
  left.erase(left.begin(), start.first);
  right.erase(right.begin(), start.second);
  // Runs on what the first trim left, so the common start and end cannot overlap: "aa" and "aaa"
  // become "" and "a" here.
  const auto end = std::mismatch(left.rbegin(), left.rend(), right.rbegin(), right.rend());
  left.erase(end.first.base(), left.end());
  right.erase(end.second.base(), right.end());
  if (left.empty()) return right.size();
  std::vector<std::size_t> previous(right.size() + 1);
  std::vector<std::size_t> current(right.size() + 1);
  // Row zero: reaching the first j characters from nothing takes j insertions.
  for (std::size_t j = 0; j <= right.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= left.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= right.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    // The finished row becomes `previous`, which is why the result is read from there after the
    // loop.
    std::swap(previous, current);
  }
  return previous[right.size()];
}

// The views returned point at string literals, so an Injector may hold one for its whole life.
std::string_view leading_separator(const CursorContext& context) {
  const auto* after = std::get_if<After>(&context);
  if (!after) return "";
  if (is_unicode_white_space(after->character) || is_opening_or_joining(after->character)) return "";
  return " ";
}

std::string_view context_kind(const CursorContext& context) {
  if (std::holds_alternative<FieldStart>(context)) return "start of field";
  if (std::holds_alternative<Undetermined>(context)) return "unknown";
  return is_unicode_white_space(std::get<After>(context).character) ? "after whitespace" : "after a character";
}

// The target is held by reference and the separator as a view: both must outlive the injector.
Injector::Injector(TypingTarget& target, std::string_view separator, std::function<void(const WriteRecord&)> on_write,
                   std::int32_t target_pid, TypingMode mode, Clock clock)
    : sink_(target),
      separator_(separator),
      on_write_(std::move(on_write)),
      target_pid_(target_pid),
      mode_(mode),
      clock_(std::move(clock)) {}

std::string Injector::target_of(std::string_view text) {
  const std::string clean = without_controls(text);
  // A text of nothing but controls gives an empty target, so the separator is not typed on its
  // own.
  if (clean.empty()) return {};
  std::string target(separator_);
  // The separator counts towards the limit: with one space, 19,999 characters of text fit.
  const std::string_view kept = utf8_prefix(clean, kMaxTypedChars - utf8_length(separator_));
  if (kept.size() < clean.size()) capped_ = true;
  target += kept;
  return target;
}

void Injector::follow(const TextChange& change) {
  const std::size_t kept = std::min(change.kept, source_size_);
  source_size_ = kept + change.added.size();
  if (past_limit_at_) {
    // Still past the limit at a character the change keeps: the target stays as it is.
    if (kept > *past_limit_at_) return;
    // The change reaches back to the cut or before it, so conversion resumes; converted_ stands
    // exactly at the cut.
    past_limit_at_.reset();
  }
  if (kept < converted_) {
    while (!left_out_.empty() && left_out_.back().first >= kept) left_out_.pop_back();
    // The last remaining entry holds the total of control bytes before `kept`. With a one-space
    // separator, the text "ab", a one-byte control, "cd" and `kept` 4, clean is 3 and target_
    // shrinks to the 4 bytes " abc".
    const std::size_t clean = kept - (left_out_.empty() ? 0 : left_out_.back().second);
    const std::size_t target = separator_.size() + clean;
    // Counts the characters about to go, so it must run before the resize.
    clean_chars_ -= utf8_length(std::string_view(target_).substr(target));
    target_.resize(target);
    agreed_ = std::min(agreed_, clean_chars_ == 0 ? 0 : target);
    converted_ = kept;
  }
  // target_ may hold the bare separator while no clean character follows it; target_size() reports
  // 0 for that state.
  if (clean_chars_ == 0) target_.assign(separator_);
  const std::size_t limit = kMaxTypedChars - utf8_length(separator_);
  const std::string_view added = change.added;
  // Here converted_ equals `kept`, so converted_ + at is an offset in the applied text. It moves
  // on only after the loop or at the cut.
  for (std::size_t at = 0; at < added.size();) {
    const auto c = decode_utf8_char(added, at);
    if (is_control(c.code_point)) {
      // Stores a running total, so that a later cut needs just the last entry before it.
      left_out_.emplace_back(converted_ + at, (left_out_.empty() ? 0 : left_out_.back().second) + c.length);
    } else if (clean_chars_ == limit) {
      capped_ = true;
      past_limit_at_ = converted_ + at;
      converted_ += at;
      return;
    } else {
      target_ += added.substr(at, c.length);
      ++clean_chars_;
    }
    at += c.length;
  }
  converted_ += added.size();
}

std::optional<InjectError> Injector::apply(const TextChange& change) {
  follow(change);
  // The agreement grows only over bytes that changed since it was last measured.
  const std::size_t size = target_size();
  agreed_ = std::min(agreed_, size);
  while (agreed_ < size && agreed_ < typed_text_.size() && typed_text_[agreed_] == target_[agreed_]) ++agreed_;
  // Equal bytes may end inside a character: "é" (C3 A9) and "è" (C3 A8) share C3, so the agreement
  // steps back from 1 to 0.
  while (agreed_ > 0 && ((agreed_ < size && is_continuation(target_[agreed_])) ||
                         (agreed_ < typed_text_.size() && is_continuation(typed_text_[agreed_]))))
    --agreed_;
  const TypingPlan next{target_.substr(agreed_, size - agreed_),
                        utf8_length(std::string_view(typed_text_).substr(agreed_))};
  if (next.insert.empty()) return failure_; // nothing new; a shorter transcript never deletes typed text
  if (next.backspaces > 0 && mode_ == TypingMode::Committed) return failure_;
  const auto error = write(next);
  // After a successful write typed_text_ equals the target, so all of it agrees.
  if (!error) agreed_ = size;
  return error;
}

// Rvalue-qualified, so it is called on a moved injector.
std::variant<Outcome, InjectError> Injector::end(std::string_view text) && {
  const std::string target = target_of(text);
  const TypingPlan next = plan(typed_text_, target);
  const auto unwritten = [&](Outcome outcome) -> std::variant<Outcome, InjectError> {
    // An earlier failure is reported even when nothing is left to write.
    if (failure_) return *failure_;
    return outcome;
  };
  const auto written = [&]() -> std::variant<Outcome, InjectError> {
    if (const auto error = write(next)) return *error;
    return Outcome::Inserted;
  };
  if (next.backspaces == 0) return next.insert.empty() ? unwritten(Outcome::Inserted) : written();
  // A large correction at the end would rewrite what the person may already have read or edited.
  if (mode_ == TypingMode::Committed || next.insert.empty() || next.backspaces > 80 ||
      change_magnitude(typed_text_, target) >= 25)
    return unwritten(Outcome::Kept);
  return written();
}

std::optional<InjectError> Injector::write(const TypingPlan& plan) {
  // The first failure is final: the application is neither queried nor typed into again.
  if (failure_) return failure_;
  const std::int32_t frontmost = sink_.frontmost_pid();
  const bool secure = sink_.secure_input();
  const bool trusted = sink_.accessibility_trusted();
  // When several conditions fail at once, this order decides which error is kept.
  if (!trusted)
    failure_ = InjectError::AccessibilityLost;
  else if (secure)
    failure_ = InjectError::SecureInput;
  else if (frontmost != target_pid_)
    failure_ = InjectError::FrontmostChanged;
  if (failure_) return failure_;

  // The sink takes a signed 32-bit count, so a larger number goes out in pieces.
  for (std::size_t left = plan.backspaces; left > 0;) {
    const std::size_t now = std::min<std::size_t>(left, INT32_MAX);
    sink_.send_backspaces(static_cast<std::int32_t>(now));
    left -= now;
  }
  // A failed insertion returns before the bookkeeping, so it is neither numbered, reported nor
  // added to typed_text_.
  if (!plan.insert.empty() && !sink_.type_text(plan.insert)) {
    failure_ = InjectError::AccessibilityLost;
    return failure_;
  }

  const auto finished = clock_();
  ++writes_;
  // Clamped so the subtraction below cannot wrap. With 10 characters typed, 3 backspaces and 4
  // inserted, `at` is 7 and `now` is 11.
  const std::size_t back = std::min(plan.backspaces, typed_chars_);
  const std::size_t at = typed_chars_ - back;
  const std::size_t inserted = utf8_length(plan.insert);
  WriteRecord record{writes_, at, plan.backspaces, inserted, at + inserted, std::nullopt};
  if (last_write_)
    record.since_previous_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(finished - *last_write_).count());
  // Runs before typed_text_ is updated, so a callback that reads typed_text() sees the text before
  // this write.
  if (on_write_) on_write_(record);
  last_write_ = finished;
  typed_text_.resize(typed_text_.size() - last_chars_bytes(typed_text_, back));
  typed_text_ += plan.insert;
  typed_chars_ = at + inserted;
  return std::nullopt;
}

} // namespace corvella::dictation
