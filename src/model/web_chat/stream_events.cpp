/*
 * Converts the stream payload structs to JSON through their own json_fields descriptions, so a
 * changed field list needs no edit here. Only the "message-added" payload is assembled by hand.
 */
#include "model/web_chat/stream_events.hpp"

namespace corvella {

OrderedJson to_ordered_json(const StreamStartPayload& payload) {
  return record::write(payload);
}

OrderedJson to_ordered_json(const StreamChunkPayload& payload) {
  return record::write(payload);
}

OrderedJson to_ordered_json(const StreamToolStartPayload& payload) {
  return record::write(payload);
}

OrderedJson to_ordered_json(const StreamToolEndPayload& payload) {
  return record::write(payload);
}

OrderedJson to_ordered_json(const StreamEndPayload& payload) {
  return record::write(payload);
}

OrderedJson message_added_payload(const Message& message, std::string_view session_id) {
  Json value = Json::object();
  value["message"] = to_json_value(message);
  value["session_id"] = std::string(session_id);
  // Converted last, once both keys are in place, so the ordered copy takes over "message" before
  // "session_id".
  return OrderedJson(value);
}

} // namespace corvella
