/*
 * Builds single-line JSON reports of key presses by appending to a string in a fixed member order.
 * The mark and set functions fill a PressRecord as a press proceeds, with times relative to
 * started_at, which must therefore be set before the first mark. line() then writes the record,
 * with null for steps that left no value, and IgnoredPress has its own shorter form.
 */
#include "dictation/logic/press_log.hpp"

namespace corvella::dictation {

// The quoted texts below come from fixed vocabularies or are checked hex digits, so no escaping is needed.
namespace {

void quoted(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += '"';
}

void number(std::string& out, std::uint64_t value) {
  out += std::to_string(value);
}

} // namespace

std::string EndedBy::text() const {
  switch (kind) {
    case Kind::FnUp:
      return "fn_up";
    case Kind::OwnTap:
      return "own_tap";
    case Kind::KeyCombo:
      return "key_combo";
    case Kind::Error:
      return "error:" + std::string(error_kind);
  }
  // Reached only when `kind` holds a value outside the enumeration.
  return "fn_up";
}

std::uint64_t PressRecord::ms_since_press(Instant at) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(at - started_at).count();
  // An instant before the press counts as 0; converting the negative value to unsigned would give
  // a huge number.
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

void mark_mic_open(PressRecord& record, Instant at) {
  // The first call wins; later ones leave the time as it is.
  if (!record.mic_open_ms) record.mic_open_ms = record.ms_since_press(at);
}

void set_sid(PressRecord& record, std::string_view session_id) {
  // Cleared first, so a rejected id does not leave the previous one in the record.
  record.sid.reset();
  if (session_id.size() < 8) return;
  const auto head = session_id.substr(0, 8);
  for (const char c : head) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return;
  }
  record.sid = std::string(head);
}

void mark_text(PressRecord& record, Instant at) {
  const auto ms = record.ms_since_press(at);
  // The first time is set once, while the last one moves with each call.
  if (!record.first_text_ms) record.first_text_ms = ms;
  record.last_text_ms = ms;
}

// Starts with a comma, so it must follow another member of the object.
void opt(std::string& out, std::string_view key, const std::optional<std::uint64_t>& value) {
  out += ',';
  quoted(out, key);
  out += ':';
  if (value)
    number(out, *value);
  else
    out += "null";
}

std::string PressRecord::line() const {
  std::string out = "press {\"press\":";
  number(out, press);
  out += ",\"sid\":";
  if (sid)
    quoted(out, *sid);
  else
    out += "null";
  opt(out, "held_ms", held_ms);
  out += ",\"marks\":[";
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"s\":";
    quoted(out, marks[i].s);
    if (marks[i].kind) {
      out += ",\"kind\":";
      quoted(out, *marks[i].kind);
    }
    out += ",\"ms\":";
    number(out, marks[i].ms);
    out += '}';
  }
  out += ']';
  opt(out, "mic_open_ms", mic_open_ms);
  out += ",\"token\":";
  if (token) {
    out += "{\"renewed\":";
    // Three states: true, false, or null when `renewed` is not set. A missing token step makes the
    // whole member null instead.
    out += token->renewed ? (*token->renewed ? "true" : "false") : "null";
    out += ",\"ms\":";
    number(out, token->ms);
    out += '}';
  } else {
    out += "null";
  }
  out += ",\"pass\":";
  if (pass) {
    out += "{\"cached\":";
    out += pass->cached ? "true" : "false";
    out += ",\"ms\":";
    number(out, pass->ms);
    out += '}';
  } else {
    out += "null";
  }
  opt(out, "ticket_ms", ticket_ms);
  opt(out, "relay_open_ms", relay_open_ms);
  opt(out, "relay_started_ms", relay_started_ms);
  opt(out, "first_text_ms", first_text_ms);
  opt(out, "fn_up_ms", fn_up_ms);
  opt(out, "last_text_ms", last_text_ms);
  out += ",\"ended_by\":";
  if (ended_by)
    quoted(out, ended_by->text());
  else
    out += "null";
  out += ",\"outcome\":";
  if (outcome)
    quoted(out, *outcome);
  else
    out += "null";
  // These two flags appear only when true; their absence means false.
  if (typed_capped) out += ",\"typed_capped\":true";
  if (unfinished) out += ",\"unfinished\":true";
  out += '}';
  return out;
}

std::string IgnoredPress::line() const {
  std::string out = "press {\"press\":";
  number(out, press);
  out += ",\"ignored\":";
  // With `waiting_for` 7 this writes "waiting_for_press_7".
  quoted(out, waiting_for ? "waiting_for_press_" + std::to_string(*waiting_for) : std::string("not_allowed"));
  out += ",\"release\":";
  switch (release) {
    case Release::Tap:
      quoted(out, "tap");
      break;
    case Release::Stop:
      quoted(out, "stop");
      break;
    case Release::Combo:
      quoted(out, "combo");
      break;
  }
  out += ",\"effect\":\"none\"}";
  return out;
}

} // namespace corvella::dictation
