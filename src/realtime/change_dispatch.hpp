#pragma once

// The chat feed's handler of one incoming text frame: it reads the channel frame, confirms the join,
// reports channel errors, and hands each change on. The change's own dispatch turns each change of
// "chat_sessions", "chat_messages" and "notes" that the audience admits into its page event
// ("session-inserted", "session-updated", "session-deleted", "message-inserted", "note-changed"); a
// change whose audience could not be confirmed becomes "realtime-resync" ({"table"} and the
// "session_id" or "organization_id" it names), telling the page to read that again.

#include <functional>
#include <string>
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
  // The reference of this connection's join frame.
  std::string join_ref;
};

inline constexpr std::string_view kResyncEvent = "realtime-resync";

// Takes a change of the feed; the feed's loop hands changes to its ChangeWorker, so that a lookup of
// their audience never holds back the heartbeat.
using ChangeHandoff = std::function<void(PostgresChange)>;

// Answers Realtime "Failed to parse message: {}", "Join failed: {}", "Channel error" or "Channel
// closed" for frames the connection only logs; everything else, an ignored frame included, succeeds.
AppResult<void> handle_message(std::string_view text, EventSink& events, ChannelState& channel,
                               const ChangeHandoff& changes);

// Checks one change against the audience and emits what it becomes for the page.
void dispatch_change(const PostgresChange& change, EventSink& events, ChangeAudience& audience);

} // namespace corvella::realtime
