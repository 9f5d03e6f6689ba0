/*
 * Keeps one organisation's knowledge channel joined and turns its frames into events for an
 * EventSink. start checks the id and reads the stored token, then gives FeedTasks a task that
 * stays in the shared feed loop until the loop ends. For each connection the loop's connect
 * callback builds the join payload and passes every text frame to handle_knowledge_message. A
 * ChannelState made for that connection links the two sides: the handler marks it joined or
 * refused, and connect hands the joined mark back to the loop once the channel has ended.
 */
#include "knowledge/knowledge_feed.hpp"

#include <cctype>

#include <spdlog/spdlog.h>

#include "config/credentials.hpp"
#include "config/environment.hpp"
#include "knowledge/document_changes.hpp"
#include "realtime/feed_records.hpp"
#include "util/text.hpp"

namespace corvella::knowledge {

namespace {

constexpr std::string_view kTag = "[KNOWLEDGE-REALTIME]";

void report_status(EventSink& events, realtime::ConnectionStatus status) {
  realtime::emit_feed_status(events, kKnowledgeStatusEvent, kTag, status);
}

// A payload that is no object, or whose status is missing or not a string, gives an empty text.
// The caller compares it with "ok" and "error" only, so such a reply passes without effect.
std::string reply_status(const Json& payload) {
  if (!payload.is_object()) return {};
  const auto status = payload.find("status");
  return status != payload.end() && status->is_string() ? status->get<std::string>() : std::string();
}

// Takes the text at response.reason: {"response": {"reason": "expired"}} gives "expired". A
// missing or wrongly typed step on the way gives the fixed text instead, so the caller's message
// is not left without a reason.
std::string refusal_reason(const Json& payload) {
  if (payload.is_object()) {
    const auto response = payload.find("response");
    if (response != payload.end() && response->is_object()) {
      const auto reason = response->find("reason");
      if (reason != response->end() && reason->is_string()) return reason->get<std::string>();
    }
  }
  return "Unknown error";
}

} // namespace

KnowledgeFeedSetup program_knowledge_feed_setup() {
  KnowledgeFeedSetup setup;
  setup.endpoint = [] { return realtime::FeedEndpoint::of(environment()); };
  setup.stored_token = [] { return get_supabase_access_token(); };
  return setup;
}

bool is_uuid(std::string_view text) {
  // 32 digits and 4 dashes make 36 characters, and the dashes stand at offsets 8, 13, 18 and 23.
  // The version and variant digits are not looked at.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters: std::isxdigit is undefined for a negative char, which a byte above 127 can
    // be.
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The id is put into the filter without escaping, so a caller must have checked it with is_uuid
// first, as KnowledgeFeed::start does.
Json knowledge_join_payload(std::string_view organization_id, std::string_view access_token) {
  // Json keeps object keys in ascending order, which is the order the service is sent.
  const Json changes = {{"event", "*"},
                        {"filter", "organization_id=eq." + std::string(organization_id)},
                        {"schema", "api"},
                        {"table", std::string(kVersionsTable)}};
  return Json{{"access_token", std::string(access_token)},
              {"config", {{"broadcast", {{"self", true}}}, {"postgres_changes", Json::array({changes})}}}};
}

AppResult<void> handle_knowledge_message(std::string_view text, EventSink& events, realtime::ChannelState& channel) {
  // A frame may carry document content: its size at debug, its text only with content logging on.
  spdlog::debug("{} RAW MESSAGE ({} bytes){}", kTag, text.size(), LoggableContent(text));
  auto frame = realtime::PhoenixMessage::read_text(text);
  if (!frame) return fail(AppError::realtime("Failed to parse message: " + frame.error().message));
  const std::string& event = frame->event;
  spdlog::info("{} Parsed event type: {}", kTag, escaped_text(event));
  if (event == "phx_reply") {
    // Only the reply to this connection's join says whether the channel was joined; replies to
    // heartbeats say nothing about it.
    const bool to_join = frame->ref == channel.join_ref;
    const std::string status = reply_status(frame->payload);
    // The test on joined keeps a second "ok" for the same reference from reporting Connected
    // again.
    if (status == "ok" && to_join && !channel.joined) {
      channel.joined = true;
      spdlog::info("{} Successfully joined channel", kTag);
      report_status(events, realtime::ConnectionStatus::Connected);
    } else if (status == "error") {
      const std::string reason = refusal_reason(frame->payload);
      spdlog::error("{} Join failed: {}", kTag, escaped_text(reason));
      // An "error" reply to any reference returns a failure, but the connection is marked refused
      // only when the reply answers the join and the channel was not yet joined.
      if (to_join && !channel.joined) channel.refused = true;
      return fail(AppError::realtime("Join failed: " + reason));
    }
    // Reached by replies that change nothing, such as an "ok" to a heartbeat or a status of
    // another kind.
    return {};
  }
  if (event == "postgres_changes") {
    handle_postgres_changes(frame->payload, events);
  } else if (event == "broadcast") {
    handle_broadcast(frame->payload, events);
  } else if (event == "heartbeat") {
    spdlog::trace("{} Heartbeat response received", kTag);
  } else {
    spdlog::trace("{} Unhandled event: {}", kTag, escaped_text(event));
  }
  return {};
}

KnowledgeFeed::KnowledgeFeed(KnowledgeFeedSetup setup) : setup_(std::move(setup)) {}

KnowledgeFeed::~KnowledgeFeed() = default;

AppResult<void> KnowledgeFeed::start(EventSink* events, const std::string& organization_id) {
  spdlog::info("[KNOWLEDGE-REALTIME-CONFIG] Using table: '{}' (Migration 022: versioning enabled)", kVersionsTable);
  spdlog::info("{} Starting subscription for org: {}", kTag, escaped_text(organization_id));
  // The id goes into the channel's row filter: only a UUID may, so that no other filter syntax can.
  if (!is_uuid(organization_id)) return fail(AppError::validation("Organization id must be a UUID"));
  EventSink& sink = events != nullptr ? *events : no_events_;
  return tasks_.start([&]() -> AppResult<realtime::FeedTasks::Task> {
    auto stored = TRY(setup_.stored_token());
    // Two layers: TRY has already passed on an error of the token store, so an empty optional here
    // means that the store answered but holds no token.
    if (!stored) {
      spdlog::error("{} No access token in keychain", kTag);
      return fail(AppError::unauthorized());
    }
    // The task outlives this call, so it owns copies of the id, the endpoint and the token. The
    // endpoint is read once here, and reconnects within this run use the same one. The lambda is
    // mutable because it moves its token into run.
    return realtime::FeedTasks::Task([this, &sink, endpoint = setup_.endpoint(), organization_id,
                                      token = std::move(*stored)](CancellationToken stop) mutable {
      run(sink, endpoint, organization_id, std::move(token), stop);
    });
  });
}

void KnowledgeFeed::stop() {
  spdlog::info("{} Stopping subscription", kTag);
  tasks_.stop();
}

// Folds an error of the token store and an absent token into the same empty result; callers cannot
// tell them apart.
std::optional<std::string> KnowledgeFeed::read_token() const {
  auto stored = setup_.stored_token();
  if (!stored || !*stored) return std::nullopt;
  return std::move(**stored);
}

void KnowledgeFeed::run(EventSink& events, const realtime::FeedEndpoint& endpoint, const std::string& organization_id,
                        std::string token, const CancellationToken& stop) {
  const realtime::FeedTimings& timings = setup_.timings;
  const std::string filter = "organization_id=eq." + organization_id;
  // The callbacks capture locals of this function by reference. That holds because the loop object
  // is used only by the run_feed_loop call below, which ends before they go.
  const realtime::FeedLoop loop{
      .tag = kTag,
      .status_event = kKnowledgeStatusEvent,
      .events = events,
      .first_backoff = timings.first_backoff,
      .max_backoff = timings.max_backoff,
      .connect =
          [&](const std::string& current, bool& joined) {
            spdlog::info("{} Connecting to WebSocket URL (org: {})", kTag, organization_id);
            spdlog::info("{} Subscription filter: schema=api, table={}, filter={}", kTag, kVersionsTable, filter);
            // The join as it goes out, its token masked.
            spdlog::info("{} Sending join message: {}", kTag,
                         to_json_text(knowledge_join_payload(organization_id, "[redacted]")));
            // A fresh state for each connection, so a join confirmed on an earlier one cannot
            // count for this one.
            realtime::ChannelState channel;
            const realtime::ChannelConnection connection{
                kTag,
                endpoint,
                timings,
                stop,
                refs_,
                kKnowledgeTopic,
                knowledge_join_payload(organization_id, current),
                [&events](std::string_view text, realtime::ChannelState& state) {
                  return handle_knowledge_message(text, events, state);
                }};
            auto ended = realtime::run_channel(connection, channel);
            joined = channel.joined;
            return ended;
          },
      .refreshed_token = [this]() -> AppResult<std::optional<std::string>> {
        // At a renewal a missing token is an error, Unauthorized, whereas token_before_reconnect
        // passes the empty result to the loop as it is.
        auto token = read_token();
        if (!token) return fail(AppError::unauthorized());
        return token;
      },
      .token_before_reconnect = [this] { return read_token(); },
      .log_failure =
          [](std::uint32_t attempt, const AppError& error) {
            spdlog::warn("{} Connection error (attempt {}/{}): {}", kTag, attempt, realtime::kMaxFailedAttempts,
                         error.message());
          },
  };
  run_feed_loop(loop, std::move(token), stop);
}

} // namespace corvella::knowledge
