#pragma once

// WebChatModel: the cloud chat backend. It posts the conversation to the web platform's "chat/stream"
// and reads the answer as server-sent events, either telling the user interface about every step
// (send_message_streaming) or quietly (send_message).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/environment.hpp"
#include "errors/app_error.hpp"
#include "model/ai_model.hpp"
#include "model/stream_turn/sse_line_reader.hpp"
#include "model/stream_turn/turn_accumulator.hpp"
#include "model/web_chat/stream_events.hpp"
#include "model/web_chat/wire.hpp"

namespace corvella {

// Gives the person's valid access token for each request (renewing it when needed), or the error that
// the turn returns unchanged.
using AccessTokenProvider = std::function<AppResult<std::string>()>;

struct WebChatSettings {
  // The web platform's base URL; requests go to "{web_base}/api/chat/stream".
  std::string web_base;
  AccessTokenProvider access_token;
  // Whole exchange, from sending the request until the last byte of the answer body.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(120);

  // The settings for the run environment's web platform.
  static WebChatSettings for_environment(const Environment& environment, AccessTokenProvider access_token) {
    return WebChatSettings{environment.web_base(), std::move(access_token)};
  }
};

// What the streaming turn returns: every row of the round in stream order.
struct StreamedTurn {
  std::vector<TurnRow> rows;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  StopReason stop_reason = StopReason::EndTurn;
};

// Cuts a chat-stream body into events as its bytes arrive, applies them to the turn's accumulator and
// hands every effect to the turn. Shared by both turns, and usable without a network (benchmark, tests).
class ChatStreamReader {
 public:
  // Returns an error to end the turn with it, nothing to read on.
  using EffectHandler = std::function<std::optional<AppError>(Effect&&)>;

  explicit ChatStreamReader(EffectHandler handler) : handler_(std::move(handler)) {}

  // False once the turn has to end (the error is then in `error()`).
  bool feed(std::string_view bytes);

  const std::optional<AppError>& error() const { return error_; }
  TurnAccumulator& accumulator() { return accumulator_; }

 private:
  EffectHandler handler_;
  SseLineReader lines_;
  TurnAccumulator accumulator_;
  std::optional<AppError> error_;
};

class WebChatModel : public AiModel {
 public:
  static constexpr std::uint32_t kMaxTokens = 4096;

  explicit WebChatModel(WebChatSettings settings);
  static std::shared_ptr<WebChatModel> create(WebChatSettings settings) {
    return std::make_shared<WebChatModel>(std::move(settings));
  }

  std::string model_id() const override { return "claude-sonnet-4"; }
  std::string display_name() const override;
  bool supports_vision() const override { return true; }
  AppResult<ModelResponse> send_message(const std::vector<Message>& messages, const std::vector<ToolDefinition>& tools,
                                        const std::optional<std::string>& system_prompt,
                                        CancellationToken cancel) const override;
  std::any as_any() const override { return this; }

  // One model round as a stream, with events to the user interface along the way.
  //
  // `completed_rows`, when given, receives every row that the web platform completed within the round, as
  // it is announced with "message-added" (same ids). It is filled whatever the outcome, so that rounds
  // completed before a failure or a cancel can still be stored by the caller; on success the same rows
  // are also at the front of the returned rows.
  AppResult<StreamedTurn> send_message_streaming(EventSink& events, std::string_view session_id,
                                                 const std::vector<Message>& messages,
                                                 const std::vector<ToolDefinition>& tools,
                                                 const std::optional<std::string>& system_prompt,
                                                 CancellationToken cancel,
                                                 std::vector<TurnRow>* completed_rows = nullptr) const;

  std::uint32_t max_tokens() const { return kMaxTokens; }
  // "{web_base}/api/chat/stream".
  std::string chat_stream_url() const;
  // The request both turns send (session id only in the streaming turn); the system prompt is never sent.
  WebApiRequest build_request(const std::vector<Message>& messages, const std::vector<ToolDefinition>& tools,
                              std::optional<std::string> session_id) const;

 private:
  // Posts the request and feeds the 2xx body to `reader`; maps statuses, transport errors and
  // cancellation to the turn's errors.
  AppResult<void> exchange(const std::string& access_token, const WebApiRequest& request, ChatStreamReader& reader,
                           const CancellationToken& cancel) const;

  WebChatSettings settings_;
};

// "Web API error (500 Internal Server Error): body" and the like.
std::string web_api_error_text(long status, std::string_view body);

} // namespace corvella
