/*
 * Runs one model round against the web platform. Both send methods fetch the access token, build
 * the request and pass it to exchange, which posts it and pushes the answer's bytes into a
 * ChatStreamReader. The reader parses each payload, applies it to its accumulator and gives the
 * resulting effect to the handler that the send method supplied. An error from that handler is
 * kept in the reader, stops the transfer and comes back as the result of exchange. Rows are taken
 * out of the accumulator after a successful exchange, and a failed one leaves through the error
 * path.
 */
#include "model/web_chat/web_chat_model.hpp"

#include <spdlog/spdlog.h>

#include "http/http.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace corvella {

namespace {

// An HTTP-client failure as the turn's error: a 429 is the rate limit, a cancel is a cancel, anything
// else (connection, TLS, time limit, a body that breaks off) is a Claude error with the client's text,
// which never carries the URL's query.
// A turn that the person cancelled ends as Cancelled, not as a transport failure; everything else is
// the program's usual conversion.
AppError turn_error_from_http(const HttpError& error) {
  if (error.kind == HttpErrorKind::Cancelled) return AppError::cancelled();
  return AppError::from_http(error);
}

std::string block_kinds(const std::vector<ContentBlock>& content) {
  std::string out;
  for (const auto& block : content) {
    if (!out.empty()) out += ", ";
    // A knowledge document appears under this fixed word, whatever its tag() returns.
    out += block.is<ContentBlock::KnowledgeDocument>() ? std::string_view("knowledge") : block.tag();
  }
  return out;
}

// Gives "[a, b]" for two tools named a and b, and "[]" when there are none.
std::string tool_names(const std::vector<ToolDefinition>& tools) {
  std::string out = "[";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i > 0) out += ", ";
    out += tools[i].name;
  }
  return out + "]";
}

// Adds the log prefix for this backend. The extra argument and the explicit namespace make the
// call reach the shared function and not this wrapper again.
void emit_quietly(EventSink& events, std::string_view name, const OrderedJson& payload) {
  corvella::emit_quietly(events, name, payload, "[WEB_CHAT]");
}

} // namespace

// The body is appended whole, so a long error page makes a long message and an empty body leaves
// the text ending in a colon and a space.
std::string web_api_error_text(long status, std::string_view body) {
  return "Web API error (" + status_with_reason(status) + "): " + std::string(body);
}

bool ChatStreamReader::feed(std::string_view bytes) {
  // An ended turn stays ended: bytes that still arrive reach neither the accumulator nor the
  // handler, and the error from the earlier call is kept.
  if (error_) return false;
  // The callback runs once per payload, so one chunk of bytes can lead to several effects or to
  // none.
  const bool more = lines_.feed(bytes, [this](std::string_view payload) {
    auto event = parse_stream_event(payload);
    // An unreadable payload costs only itself. Returning true goes on with the next one, and the
    // accumulator and error_ stay untouched.
    if (!event) {
      spdlog::warn("[WEB_CHAT] Unreadable stream event dropped: {} ({} bytes)", event.error().reason, payload.size());
      return true;
    }
    // The accumulator takes the event before the handler sees its effect, so its rows already
    // include whatever the handler is reporting. A returned error is stored first, then false
    // tells the line reader to stop.
    if (auto failure = handler_(accumulator_.push(std::move(event).value()))) {
      error_ = std::move(failure);
      return false;
    }
    return true;
  });
  // The line limit is noticed by the line reader, not by the callback, so it has to be asked for
  // here. Stored in error_, it is what exchange reports, and it makes the next call refuse its
  // bytes.
  if (lines_.overflowed()) {
    error_ = AppError::network(fmt::format("the chat stream sent a line longer than {} bytes; the answer was ended",
                                           SseLineReader::kMaxLineBytes));
  }
  return more;
}

// Trailing slashes go because chat_stream_url adds its own: a base ending in "chat//" is kept as
// "chat". A base of slashes alone becomes empty.
WebChatModel::WebChatModel(WebChatSettings settings) : settings_(std::move(settings)) {
  while (!settings_.web_base.empty() && settings_.web_base.back() == '/') settings_.web_base.pop_back();
}

std::string WebChatModel::display_name() const {
  // The host of the web platform's address: between "://" and the next '/', ':' or end.
  std::string_view url = settings_.web_base;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  // Keeps a user name and password out of the displayed name. It has to come before the cut below,
  // which would otherwise stop at the colon in "user:pw@host:8080" and show "user" instead of
  // "host".
  if (auto at = url.find('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  // Without any of these characters the search gives npos, and substr then keeps the whole rest.
  url = url.substr(0, url.find_first_of("/:?#"));
  return "Claude (via " + std::string(url) + ")";
}

std::string WebChatModel::chat_stream_url() const {
  return settings_.web_base + "/api/chat/stream";
}

WebApiRequest WebChatModel::build_request(const std::vector<Message>& messages,
                                          const std::vector<ToolDefinition>& tools,
                                          std::optional<std::string> session_id) const {
  WebApiRequest request;
  // The result can be shorter than the input; log_conversation reports the difference.
  request.messages = format_messages(messages);
  request.tools = to_web_api_tools(tools);
  request.max_tokens = max_tokens();
  request.session_id = std::move(session_id);
  return request;
}

namespace {

// Logs roles, block counts and kinds, but not the text of the messages.
void log_conversation(const std::vector<Message>& messages, const std::vector<WebApiMessage>& wire) {
  spdlog::info("[WEB_CHAT] Sending {} messages to API:", messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    spdlog::info("[WEB_CHAT] Message {}: role={}, blocks={}, types=[{}]", i, role_text(messages[i].role),
                 messages[i].content.size(), block_kinds(messages[i].content));
  }
  // With 5 messages and 4 on the wire this reports 1 filtered out. The subtraction is unsigned, so
  // it relies on the wire list never being the longer one.
  spdlog::info("[WEB_CHAT] After filtering: {} messages (filtered {} out)", wire.size(), messages.size() - wire.size());
  // These indexes count the filtered list; after a dropped message the same number stands for
  // different messages in the two listings.
  for (std::size_t i = 0; i < wire.size(); ++i) {
    spdlog::info("[WEB_CHAT] Filtered Message {}: role={}, content_blocks={}", i, wire[i].role, wire[i].content.size());
  }
}

// Tells whether the caller supplied a system prompt, not what it says.
void log_request_start(const std::vector<ToolDefinition>& tools, const std::optional<std::string>& system_prompt) {
  spdlog::info("[WEB_CHAT] Request to web API: {} tools, system_prompt={}", tools.size(),
               system_prompt ? "provided" : "None");
  spdlog::debug("[WEB_CHAT] Tool names: {}", tool_names(tools));
}

// The prompt is a fixed "None" here because the built request carries none, even when
// log_request_start said "provided".
void log_request_built(const std::vector<ToolDefinition>& tools) {
  spdlog::info("[WEB_CHAT] Sending to web API: {} tools, system_prompt=None", tools.size());
  spdlog::debug("[WEB_CHAT] Tool names: {}", tool_names(tools));
}

} // namespace

AppResult<void> WebChatModel::exchange(const std::string& access_token, const WebApiRequest& request,
                                       ChatStreamReader& reader, const CancellationToken& cancel) const {
  HttpRequest http;
  http.method = "POST";
  http.url = chat_stream_url();
  http.headers.set("Authorization", "Bearer " + access_token);
  http.headers.set("Content-Type", "application/json");
  http.body = to_json_text(request);
  // One limit for the whole exchange, streamed body included; no separate connection limit below it.
  http.timeout = settings_.request_timeout;
  http.connect_timeout = std::chrono::milliseconds(0);
  // Cancellation is watched in two places: by the HTTP client through this token, and by the body
  // callback below whenever bytes arrive.
  http.cancel = cancel;
  bool cancelled = false;
  http.on_body = [&](std::string_view bytes) {
    // Checked before the bytes are fed, so an answer the person has stopped does not grow any
    // further. The flag records the reason, since returning false by itself only breaks off the
    // transfer.
    if (cancel.is_cancelled()) {
      cancelled = true;
      return false;
    }
    return reader.feed(bytes);
  };

  auto response = http_perform(http);
  // The order of these checks matters. When the callback breaks off the transfer, the client may
  // report a failure of its own, so the reader's error and the cancel flag are looked at first;
  // otherwise the real cause would be hidden behind a transport error.
  if (reader.error()) return fail(*reader.error());
  if (cancelled) return fail(AppError::cancelled());
  if (!response) return fail(turn_error_from_http(response.error()));
  const long status = response->status;
  // 429 and 401 get their own error kinds so that callers can tell them apart. Any other status
  // outside 200 to 299, a redirect such as 302 included, becomes a network error with the body as
  // its text.
  if (status == 429) return fail(AppError::claude_rate_limit());
  if (status == 401) return fail(AppError::unauthorized());
  if (status < 200 || status > 299) {
    // The body can hold any bytes, so invalid UTF-8 is replaced before it goes into the message.
    return fail(AppError::network(web_api_error_text(status, decode_utf8_lossy(response->body))));
  }
  return {};
}

AppResult<StreamedTurn> WebChatModel::send_message_streaming(EventSink& events, std::string_view session_id,
                                                             const std::vector<Message>& messages,
                                                             const std::vector<ToolDefinition>& tools,
                                                             const std::optional<std::string>& system_prompt,
                                                             CancellationToken cancel,
                                                             std::vector<TurnRow>* completed_rows) const {
  log_request_start(tools, system_prompt);
  // A token failure returns here, before "stream-start", so the user interface is not told of a
  // turn that never began.
  const std::string access_token = TRY(settings_.access_token());

  WebApiRequest request = build_request(messages, tools, std::string(session_id));
  log_conversation(messages, request.messages);
  log_request_built(tools);
  // The full conversation is written to the log only behind this switch; the other lines keep to
  // counts, kinds, names and ids.
  if (log_tool_content()) {
    std::string pretty;
    try {
      // The replace handler keeps invalid UTF-8 from throwing, and the catch covers what is left,
      // so that logging cannot end the turn.
      pretty = to_ordered_json(request).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
    } catch (const std::exception& ex) {
      pretty = fmt::format("Failed to serialize: {}", ex.what());
    }
    spdlog::info("[WEB_CHAT] Request payload: {}", pretty);
  }
  spdlog::debug("[WEB_CHAT] Streaming request: {} messages, {} tools", request.messages.size(), tools.size());
  spdlog::info("[WEB_CHAT] Starting stream for session {}", session_id);

  const std::string session(session_id);
  emit_quietly(events, stream_event_names::kStart, to_ordered_json(StreamStartPayload{session}));
  spdlog::debug("[WEB_CHAT] Using API URL: {}", chat_stream_url());
  spdlog::debug("[WEB_CHAT] Processing SSE stream...");

  std::uint32_t chunks = 0;
  // Runs while exchange is still receiving the body. It captures locals by reference, which holds
  // because the reader lives no longer than this function. Returning nullopt reads on; returning
  // an error ends the turn.
  ChatStreamReader reader([&](Effect&& effect) -> std::optional<AppError> {
    return std::visit(
        Overloaded{
            [](Effect::NoEffect&) -> std::optional<AppError> { return std::nullopt; },
            [&](Effect::TextChunk& chunk) -> std::optional<AppError> {
              ++chunks;
              // The size is read before the text is moved into the payload.
              spdlog::trace("[WEB_CHAT] Chunk {}: {} chars", chunks, chunk.text.size());
              emit_quietly(events, stream_event_names::kChunk,
                           to_ordered_json(StreamChunkPayload{session, std::move(chunk.text)}));
              return std::nullopt;
            },
            [&](Effect::ToolStarted& tool) -> std::optional<AppError> {
              spdlog::info("[WEB_CHAT] Tool use started: {} ({})", tool.name, tool.id);
              emit_quietly(events, stream_event_names::kToolStart,
                           to_ordered_json(StreamToolStartPayload{session, tool.id, tool.name}));
              return std::nullopt;
            },
            [&](Effect::ToolFinished& tool) -> std::optional<AppError> {
              spdlog::info("[WEB_CHAT] Tool use complete: {} ({})", tool.name, tool.id);
              emit_quietly(events, stream_event_names::kToolEnd,
                           to_ordered_json(StreamToolEndPayload{session, tool.id, tool.name, std::move(tool.input)}));
              return std::nullopt;
            },
            [&](Effect::RowsReady& ready) -> std::optional<AppError> {
              for (const auto& row : ready.rows) {
                Message message = row.into_message();
                spdlog::info("[WEB_CHAT] Row ready mid-stream: role={}, blocks=[{}]", role_text(message.role),
                             block_kinds(message.content));
                emit_quietly(events, stream_event_names::kMessageAdded, message_added_payload(message, session));
              }
              // Rows are moved out only after the loop above has announced them, as it still needs
              // their content. Being stored at once, they survive a later failure or cancel.
              if (completed_rows != nullptr) {
                for (auto& row : ready.rows) completed_rows->push_back(std::move(row));
              }
              return std::nullopt;
            },
            [](Effect::StreamFailed& failed) -> std::optional<AppError> {
              spdlog::error("[WEB_CHAT] Stream error: {}", failed.message);
              return AppError::network(std::move(failed.message));
            },
        },
        effect.kind);
  });

  if (auto exchanged = exchange(access_token, request, reader, cancel); !exchanged) {
    // Stopped mid-answer: the text the person saw stays, as the answer marked stopped.
    if (exchanged.error().kind() == AppError::Kind::Cancelled && completed_rows != nullptr) {
      // Covers only rows not yet released, so it follows the rows already pushed by the handler
      // without repeating them. Nothing is added when the cancel came before any text.
      if (auto stopped = reader.accumulator().stopped_answer()) {
        spdlog::info("[WEB_CHAT] Stopped mid-answer; the streamed text is kept ({} blocks)", stopped->content.size());
        completed_rows->push_back(std::move(*stopped));
      }
    }
    // No "stream-end" is emitted on this path; the caller learns of the failure from the returned
    // error.
    return fail(std::move(exchanged).error());
  }

  TurnAccumulator& accumulator = reader.accumulator();
  StreamedTurn turn;
  // Read before into_rows, which consumes the accumulator. input_tokens keeps its default of 0, as
  // the accumulator offers a count for output only.
  turn.output_tokens = accumulator.output_tokens();
  turn.stop_reason = accumulator.stop_reason();
  turn.rows = std::move(accumulator).into_rows();

  std::size_t tool_uses = 0;
  std::size_t tool_results = 0;
  for (const auto& row : turn.rows) {
    for (const auto& block : row.content) {
      tool_uses += block.is<ContentBlock::ToolUse>() ? 1 : 0;
      tool_results += block.is<ContentBlock::ToolResult>() ? 1 : 0;
    }
  }
  spdlog::info(
      "[WEB_CHAT] Stream complete: {} chunks, {} rows ({} tool_use, {} tool_result), stop_reason={}, {} "
      "output tokens",
      chunks, turn.rows.size(), tool_uses, tool_results, stop_reason_name(turn.stop_reason), turn.output_tokens);

  // The answer shown at the end is the last assistant row; it keeps that row's id, so the message the
  // window shows and the one the orchestrator stores are the same.
  Message final_message = Message::assistant({});
  // If the round gave no rows or ended on a user row with tool results, the event carries an
  // assistant message without content. into_message is const, so the row itself stays intact in
  // the returned turn.
  if (!turn.rows.empty() && turn.rows.back().role == Role::Assistant) final_message = turn.rows.back().into_message();
  emit_quietly(events, stream_event_names::kEnd, to_ordered_json(StreamEndPayload{session, std::move(final_message)}));
  return turn;
}

AppResult<ModelResponse> WebChatModel::send_message(const std::vector<Message>& messages,
                                                    const std::vector<ToolDefinition>& tools,
                                                    const std::optional<std::string>& system_prompt,
                                                    CancellationToken cancel) const {
  log_request_start(tools, system_prompt);
  const std::string access_token = TRY(settings_.access_token());

  WebApiRequest request = build_request(messages, tools, std::nullopt);
  log_conversation(messages, request.messages);
  log_request_built(tools);
  spdlog::debug("[WEB_CHAT] Non-streaming request: {} messages", request.messages.size());

  // Only a failure matters here. The other effects can be discarded because the accumulator keeps
  // the text and tool calls itself.
  ChatStreamReader reader([](Effect&& effect) -> std::optional<AppError> {
    if (auto* failed = std::get_if<Effect::StreamFailed>(&effect.kind))
      return AppError::network(std::move(failed->message));
    return std::nullopt;
  });
  // Any failure, a cancel included, returns here and the text received so far is lost; this path
  // has no counterpart to the stopped answer.
  TRY(exchange(access_token, request, reader, cancel));

  TurnAccumulator& accumulator = reader.accumulator();
  ModelResponse response;
  response.output_tokens = accumulator.output_tokens();
  response.stop_reason = accumulator.stop_reason();
  std::vector<TurnRow> rows = std::move(accumulator).into_rows();

  std::size_t dropped = 0;
  if (!rows.empty()) {
    // The response has room for one message, so only a closing assistant row is used. For call,
    // result, answer it takes the answer and drops 2 rows; for call, result it drops both and the
    // content stays empty.
    if (rows.back().role == Role::Assistant) {
      response.content = std::move(rows.back().content);
      dropped = rows.size() - 1;
    } else {
      dropped = rows.size();
    }
  }
  // With 2 dropped rows the warning reports (2 + 1) / 2 = 1 round, with 3 it reports 2.
  if (dropped > 0) {
    // A complete server-side round leaves two rows (the calls and their results); count rounds, rounding up
    // for a round cut short.
    spdlog::warn(
        "[WEB_CHAT] Non-streaming path dropped {} completed tool round(s); they cannot be saved through this "
        "API",
        (dropped + 1) / 2);
  }
  return response;
}

} // namespace corvella
