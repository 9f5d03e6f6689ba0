#include "dictation/logic/inject.hpp"

#include <algorithm>
#include <climits>
#include <vector>

#include "util/text.hpp"

namespace corvella::dictation {

namespace {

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
  if (c == U'\t' || c == U'\n' || c == U'\r') return false;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  // Bidirectional marks, embeddings, overrides and isolates.
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = decode_utf8_char(text, at);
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
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return Undetermined{};
  return After{static_cast<char32_t>(value)};
}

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

std::size_t change_magnitude(std::string_view a, std::string_view b) {
  const auto left = scalars(a);
  const auto right = scalars(b);
  if (left.empty()) return right.size();
  std::vector<std::size_t> previous(right.size() + 1);
  std::vector<std::size_t> current(right.size() + 1);
  for (std::size_t j = 0; j <= right.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= left.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= right.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[right.size()];
}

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
  if (clean.empty()) return {};
  std::string target(separator_);
  const std::string_view kept = utf8_prefix(clean, kMaxTypedChars - utf8_length(separator_));
  if (kept.size() < clean.size()) capped_ = true;
  target += kept;
  return target;
}

std::optional<InjectError> Injector::apply(std::string_view text) {
  const std::string target = target_of(text);
  const TypingPlan next = plan(typed_text_, target);
  if (next.insert.empty()) return failure_; // nothing new; a shorter transcript never deletes typed text
  if (next.backspaces > 0 && mode_ == TypingMode::Committed) return failure_;
  return write(next, target);
}

std::variant<Outcome, InjectError> Injector::end(std::string_view text) && {
  const std::string target = target_of(text);
  const TypingPlan next = plan(typed_text_, target);
  const auto unwritten = [&](Outcome outcome) -> std::variant<Outcome, InjectError> {
    if (failure_) return *failure_;
    return outcome;
  };
  const auto written = [&]() -> std::variant<Outcome, InjectError> {
    if (const auto error = write(next, target)) return *error;
    return Outcome::Inserted;
  };
  if (next.backspaces == 0) return next.insert.empty() ? unwritten(Outcome::Inserted) : written();
  // A large correction at the end would rewrite what the person may already have read or edited.
  if (mode_ == TypingMode::Committed || next.insert.empty() || next.backspaces > 80 ||
      change_magnitude(typed_text_, target) >= 25)
    return unwritten(Outcome::Kept);
  return written();
}

std::optional<InjectError> Injector::write(const TypingPlan& plan, std::string_view target) {
  if (failure_) return failure_;
  const std::int32_t frontmost = sink_.frontmost_pid();
  const bool secure = sink_.secure_input();
  const bool trusted = sink_.accessibility_trusted();
  if (!trusted)
    failure_ = InjectError::AccessibilityLost;
  else if (secure)
    failure_ = InjectError::SecureInput;
  else if (frontmost != target_pid_)
    failure_ = InjectError::FrontmostChanged;
  if (failure_) return failure_;

  for (std::size_t left = plan.backspaces; left > 0;) {
    const std::size_t now = std::min<std::size_t>(left, INT32_MAX);
    sink_.send_backspaces(static_cast<std::int32_t>(now));
    left -= now;
  }
  if (!plan.insert.empty() && !sink_.type_text(plan.insert)) {
    failure_ = InjectError::AccessibilityLost;
    return failure_;
  }

  const auto finished = clock_();
  ++writes_;
  const std::size_t at = utf8_length(typed_text_) - plan.backspaces;
  const std::size_t inserted = utf8_length(plan.insert);
  WriteRecord record{writes_, at, plan.backspaces, inserted, at + inserted, std::nullopt};
  if (last_write_)
    record.since_previous_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(finished - *last_write_).count());
  if (on_write_) on_write_(record);
  last_write_ = finished;
  typed_text_ = std::string(target);
  return std::nullopt;
}

} // namespace corvella::dictation
