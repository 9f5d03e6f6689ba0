#pragma once

// The events through which a streaming chat turn tells the user interface about its progress. A turn
// emits them in order from its own thread through an EventSink; an exception thrown by `emit` is
// swallowed by the turn.

#include <string>
#include <string_view>

#include "model/message.hpp"
#include "util/event_sink.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella {

namespace stream_event_names {
inline constexpr std::string_view kStart = "stream-start";
inline constexpr std::string_view kChunk = "stream-chunk";
inline constexpr std::string_view kToolStart = "stream-tool-start";
inline constexpr std::string_view kToolEnd = "stream-tool-end";
inline constexpr std::string_view kEnd = "stream-end";
// Emitted by the conversation orchestrator when a round fails; the turn itself never emits it.
inline constexpr std::string_view kError = "stream-error";
inline constexpr std::string_view kMessageAdded = "message-added";
} // namespace stream_event_names

struct StreamStartPayload {
  std::string session_id;

  static constexpr auto json_fields() {
    using R = StreamStartPayload;
    return record::describe<R>("struct StreamStartPayload", Wording::Serde,
                               record::required("session_id", &R::session_id));
  }
};
struct StreamChunkPayload {
  std::string session_id;
  std::string text;

  static constexpr auto json_fields() {
    using R = StreamChunkPayload;
    return record::describe<R>("struct StreamChunkPayload", Wording::Serde,
                               record::required("session_id", &R::session_id), record::required("text", &R::text));
  }
};
struct StreamToolStartPayload {
  std::string session_id;
  std::string tool_id;
  std::string tool_name;

  static constexpr auto json_fields() {
    using R = StreamToolStartPayload;
    return record::describe<R>("struct StreamToolStartPayload", Wording::Serde,
                               record::required("session_id", &R::session_id), record::required("tool_id", &R::tool_id),
                               record::required("tool_name", &R::tool_name));
  }
};
struct StreamToolEndPayload {
  std::string session_id;
  std::string tool_id;
  std::string tool_name;
  Json input;

  static constexpr auto json_fields() {
    using R = StreamToolEndPayload;
    return record::describe<R>("struct StreamToolEndPayload", Wording::Serde,
                               record::required("session_id", &R::session_id), record::required("tool_id", &R::tool_id),
                               record::required("tool_name", &R::tool_name), record::required("input", &R::input));
  }
};
struct StreamEndPayload {
  std::string session_id;
  Message message;

  static constexpr auto json_fields() {
    using R = StreamEndPayload;
    return record::describe<R>("struct StreamEndPayload", Wording::Serde,
                               record::required("session_id", &R::session_id),
                               record::required("message", &R::message).write_with(+[](const Message& message) {
                                 return to_ordered_json(message);
                               }));
  }
};

OrderedJson to_ordered_json(const StreamStartPayload& payload);
OrderedJson to_ordered_json(const StreamChunkPayload& payload);
OrderedJson to_ordered_json(const StreamToolStartPayload& payload);
OrderedJson to_ordered_json(const StreamToolEndPayload& payload);
OrderedJson to_ordered_json(const StreamEndPayload& payload);
// The "message-added" payload: built as a document value, so its keys (and the message's) come out sorted.
OrderedJson message_added_payload(const Message& message, std::string_view session_id);

} // namespace corvella
