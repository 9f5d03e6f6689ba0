#include "model/web_chat/stream_events.hpp"

namespace corvella {

OrderedJson to_ordered_json(const StreamStartPayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = payload.session_id;
  return out;
}

OrderedJson to_ordered_json(const StreamChunkPayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = payload.session_id;
  out["text"] = payload.text;
  return out;
}

OrderedJson to_ordered_json(const StreamToolStartPayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = payload.session_id;
  out["tool_id"] = payload.tool_id;
  out["tool_name"] = payload.tool_name;
  return out;
}

OrderedJson to_ordered_json(const StreamToolEndPayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = payload.session_id;
  out["tool_id"] = payload.tool_id;
  out["tool_name"] = payload.tool_name;
  out["input"] = OrderedJson(payload.input);
  return out;
}

OrderedJson to_ordered_json(const StreamEndPayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["session_id"] = payload.session_id;
  out["message"] = to_ordered_json(payload.message);
  return out;
}

OrderedJson message_added_payload(const Message& message, std::string_view session_id) {
  Json value = Json::object();
  value["message"] = to_json_value(message);
  value["session_id"] = std::string(session_id);
  return OrderedJson(value);
}

} // namespace corvella
