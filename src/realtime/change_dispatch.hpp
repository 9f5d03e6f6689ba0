#pragma once

// The chat feed's handler of one incoming text frame: it reads the channel frame, confirms the join,
// reports channel errors, and turns each change of "chat_sessions", "chat_messages" and "notes" that
// the audience admits into its page event ("session-inserted", "session-updated", "session-deleted",
// "message-inserted", "note-changed").

#include <string_view>

#include "errors/app_error.hpp"
#include "realtime/change_audience.hpp"
#include "util/event_sink.hpp"

namespace corvella::realtime {

// What the frames of one connection said about its channel so far.
struct ChannelState {
  // The first "ok" reply arrived: "connected" was reported.
  bool joined = false;
  // An "error" reply arrived before any "ok": the service refused the join.
  bool refused = false;
};

// Answers Realtime "Failed to parse message: {}", "Join failed: {}", "Channel error" or "Channel
// closed" for frames the connection only logs; everything else, an ignored frame included, succeeds.
AppResult<void> handle_message(std::string_view text, EventSink& events, ChannelState& channel,
                               ChangeAudience& audience);

} // namespace corvella::realtime
