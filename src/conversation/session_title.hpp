#pragma once

// Session titles: the web platform names a chat after its first message. The title task runs after the
// first turn of a session that is still called "New Chat"; it announces the platform's title with
// "chat-title-updated", and when the platform gives none it stores a shortened form of the message
// instead (without the event). The command generate_session_title hands the platform's answer back as is.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "history/chat_store.hpp"
#include "info/info_records.hpp"
#include "util/event_sink.hpp"
#include "web_api/web_access.hpp"

namespace corvella::conversation {

inline constexpr std::string_view kNewChatTitle = "New Chat";
inline constexpr std::string_view kTitleUpdatedEvent = "chat-title-updated";
inline constexpr std::size_t kTitleMessageChars = 2000;
inline constexpr std::size_t kFallbackTitleChars = 60;
inline constexpr std::chrono::milliseconds kTitleRequestTimeout = std::chrono::seconds(30);

// The payload of "chat-title-updated": keys "session_id", "title".
using info::TitleUpdatedPayload;

// The first `max_chars` characters of the text (all of it when shorter); never splits a character.
std::string truncate_utf8(std::string_view text, std::size_t max_chars);

// The text trimmed of white space; longer than 60 characters: its first 57 followed by "...".
std::string fallback_title(std::string_view text);

// Asks the web platform for a title: POST "{web_base}/api/chat/sessions/{id}/title" with
// {"firstMessage": the first 2000 characters}, one request with a 30-second limit. The title comes back
// exactly as the platform gave it.
AppResult<std::string> generate_title(const web_api::WebAccess& access, std::string_view session_id,
                                      std::string_view first_message,
                                      std::chrono::milliseconds timeout = kTitleRequestTimeout);

// What the title task reaches: the session row (its title decides whether the task runs, and the
// fallback is stored there) and the web platform.
struct TitleTaskServices {
  history::ChatStore store;
  web_api::WebAccess web;
};

// The title task. Reports nothing to its caller: every failure is logged, and a title the platform could
// not give is replaced by the fallback.
void run_title_task(const TitleTaskServices& services, EventSink& events, const std::string& session_id,
                    const std::string& first_message);

} // namespace corvella::conversation
