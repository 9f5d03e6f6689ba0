#pragma once

// The knowledge realtime feed: live news of an organisation's knowledge documents. It runs the shared
// feed loop (realtime/feed_runner.hpp) on the channel "realtime:kb_entry_versions_realtime", joined with
// the row filter of one organisation and the backend's broadcasts, with its own frame references,
// state and events: "knowledge-realtime-status" for the connection and "knowledge-document-changed"
// for each changed, deleted or unshared document (document_changes.hpp).
//
//   KnowledgeFeed feed(program_knowledge_feed_setup());
//   TRY(feed.start(&events, organization_id));   // Validation, Unauthorized or the keychain's error
//   feed.stop();
//
// The feed uses the stored access token as it is and never renews it: it reads the keychain again
// before each reconnect and after each renewal period (3000 s), so a token renewed elsewhere is taken
// up. "connected" is reported only for the reply to this connection's join; a refused join ends the
// connection as a failed attempt.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "realtime/change_dispatch.hpp"
#include "realtime/feed_connection.hpp"
#include "realtime/feed_runner.hpp"
#include "util/event_sink.hpp"
#include "util/json.hpp"

namespace corvella::knowledge {

inline constexpr std::string_view kKnowledgeTopic = "realtime:kb_entry_versions_realtime";
inline constexpr std::string_view kKnowledgeStatusEvent = "knowledge-realtime-status";

struct KnowledgeFeedSetup {
  // Read at each start, so the feed can be built before the run environment is known.
  std::function<realtime::FeedEndpoint()> endpoint;
  realtime::FeedTimings timings;
  // The stored access token; none when absent.
  std::function<AppResult<std::optional<std::string>>()> stored_token;
};

// The program's feed: the run environment's project and the keychain's token.
KnowledgeFeedSetup program_knowledge_feed_setup();

// Whether a text is a UUID (8-4-4-4-12 hexadecimal digits, either letter case).
bool is_uuid(std::string_view text);

// {"access_token", "config": {"broadcast": {"self": true}, "postgres_changes": [{"event": "*", "filter":
// "organization_id=eq.<id>", "schema": "api", "table": "kb_entry_versions"}]}}.
Json knowledge_join_payload(std::string_view organization_id, std::string_view access_token);

// One text frame of the channel: confirms the join (only the reply carrying the join's reference),
// refuses the connection on an "error" reply to it, hands changes and broadcasts to the change
// handling. Answers Realtime "Failed to parse message: {}" or "Join failed: {}" for frames that are
// only logged.
AppResult<void> handle_knowledge_message(std::string_view text, EventSink& events, realtime::ChannelState& channel);

class KnowledgeFeed {
 public:
  explicit KnowledgeFeed(KnowledgeFeedSetup setup);
  // Stops the feed and waits for its task to end.
  ~KnowledgeFeed();
  KnowledgeFeed(const KnowledgeFeed&) = delete;
  KnowledgeFeed& operator=(const KnowledgeFeed&) = delete;

  // Replaces any running feed. `events` must outlive the feed; null emits nothing. Errors: Validation
  // for an organisation id that is no UUID (nothing else happens), Unauthorized without a stored token,
  // the keychain's error; after those two the earlier feed has been stopped and no status is emitted.
  AppResult<void> start(EventSink* events, const std::string& organization_id);
  // Never fails; also when nothing runs.
  void stop();
  bool is_subscribed() const { return tasks_.is_subscribed(); }
  std::size_t running_tasks() const { return tasks_.running_tasks(); }

 private:
  struct NoEvents : EventSink {
    void emit(std::string_view, const OrderedJson&) override {}
  };

  void run(EventSink& events, const realtime::FeedEndpoint& endpoint, const std::string& organization_id,
           std::string token, const CancellationToken& stop);
  std::optional<std::string> read_token() const;

  const KnowledgeFeedSetup setup_;
  realtime::FrameRefs refs_; // this feed's own references, apart from the chat feed's
  NoEvents no_events_;
  // Last: its destructor stops and joins the task, which uses everything above.
  realtime::FeedTasks tasks_;
};

} // namespace corvella::knowledge
