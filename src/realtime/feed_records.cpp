/*
 * Turns the chat feed's records into the JSON it sends or emits, and reads incoming text back into
 * them. A frame goes through parse_json and then the field table declared with its record, so bad
 * syntax and a wrong shape both come back as a JsonError. The functions share no state and need no
 * order of calls. join_payload needs a user id, which extract_user_id_from_jwt can read out of the
 * access token.
 */
#include "realtime/feed_records.hpp"

#include <exception>

#include <spdlog/spdlog.h>

#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella::realtime {

std::string PhoenixMessage::to_text() const {
  // Written by hand: the key order is part of what the service is sent.
  std::string out = "{\"topic\":" + to_json_text(Json(topic));
  out += ",\"event\":" + to_json_text(Json(event));
  out += ",\"payload\":" + to_json_text(payload);
  // An absent ref is written as null, not left out, so the frame has the same four keys either
  // way.
  out += ",\"ref\":" + (ref ? to_json_text(Json(*ref)) : std::string("null"));
  out += "}";
  return out;
}

Result<PhoenixMessage, JsonError> PhoenixMessage::read_text(std::string_view text) {
  auto value = TRY(parse_json(text));
  return read(value);
}

std::string_view status_text(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Connecting:
      return "connecting";
    case ConnectionStatus::Connected:
      return "connected";
    case ConnectionStatus::Reconnecting:
      return "reconnecting";
    case ConnectionStatus::Failed:
      return "failed";
    case ConnectionStatus::Disconnected:
      return "disconnected";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new status lacks a case.
  return "disconnected";
}

std::string_view status_name(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Connecting:
      return "Connecting";
    case ConnectionStatus::Connected:
      return "Connected";
    case ConnectionStatus::Reconnecting:
      return "Reconnecting";
    case ConnectionStatus::Failed:
      return "Failed";
    case ConnectionStatus::Disconnected:
      return "Disconnected";
  }
  return "Disconnected";
}

void emit_status(EventSink& events, ConnectionStatus status) {
  spdlog::debug("[REALTIME] Status: {}", status_name(status));
  try {
    events.emit("realtime-status", OrderedJson(std::string(status_text(status))));
  } catch (const std::exception& e) {
    spdlog::error("[REALTIME] Failed to emit status: {}", e.what());
  }
}

Json join_payload(std::string_view user_id, std::string_view access_token) {
  // Json keeps object keys in ascending order, which is the order the service is sent.
  Json sessions = {
      {"event", "*"}, {"filter", "user_id=eq." + std::string(user_id)}, {"schema", "api"}, {"table", "chat_sessions"}};
  // The sessions entry is narrowed to one person (user "42" gives "user_id=eq.42"); this one and
  // the next name a whole table.
  Json messages = {{"event", "*"}, {"schema", "api"}, {"table", "chat_messages"}};
  Json notes = {{"event", "*"}, {"schema", "api"}, {"table", "notes"}};
  Json payload = Json::object();
  payload["access_token"] = std::string(access_token);
  payload["config"] = Json{{"postgres_changes", Json::array({sessions, messages, notes})}};
  return payload;
}

std::optional<Json> note_change_event(const PostgresChange& change) {
  if (change.table != "notes") return std::nullopt;
  Json event = Json::object();
  event["eventType"] = change.type;
  event["new"] = change.record.value_or(Json());
  event["old"] = change.old_record.value_or(Json());
  return event;
}

SystemTime parse_datetime(std::string_view text) {
  return parse_rfc3339(text).value_or(now_utc());
}

AppResult<std::string> extract_user_id_from_jwt(std::string_view token) {
  const auto first = token.find('.');
  // Without the npos test, first + 1 would wrap to 0 and the search would start again at the
  // beginning.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return fail(AppError::auth("Invalid JWT format"));
  // The text between the two dots: "ab.cde.f" has them at 2 and 6, so three characters from 3 give
  // "cde".
  std::string payload(token.substr(first + 1, second - first - 1));
  for (char& c : payload) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // JWTs drop the base64 padding, so it is put back: 6 characters become 8, and so do 7. The next
  // test then sees a multiple of four and adds nothing more.
  if (payload.size() % 4 == 2) payload += "==";
  if (payload.size() % 4 == 3) payload += "=";
  const auto bytes = base64_decode(payload);
  if (!bytes) return fail(AppError::auth("Failed to decode JWT payload: not valid base64"));
  if (!is_valid_utf8(*bytes)) return fail(AppError::auth("Invalid UTF-8 in JWT payload: invalid byte sequence"));
  auto claims = parse_json(*bytes);
  if (!claims) return fail(AppError::auth("Invalid JSON in JWT payload: " + claims.error().to_string()));
  // A payload that is valid JSON but no object takes the end iterator, and so ends in the same
  // error as a missing claim.
  const auto sub = claims->is_object() ? claims->find("sub") : claims->end();
  if (sub == claims->end() || !sub->is_string()) return fail(AppError::auth("Missing 'sub' claim in JWT"));
  return sub->get<std::string>();
}

} // namespace corvella::realtime
