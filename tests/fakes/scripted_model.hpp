#pragma once

// The model's side of a scripted chat: server-sent event transcripts of whole model answers (text, tool
// calls) and a script of answers per chat session, served by FakeWebPlatform's chat endpoint.
//
//   ChatScript script;
//   web.script_chat([&](const Json& body) { return script.next(body); });
//   script.set(session, {{tool_answer({{"toolu_1", "vireon_query", Json{{"sql", "SELECT 1"}}}})},
//                        {text_answer("Fertig.")}});

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_web_platform.hpp"
#include "util/json.hpp"

namespace corvella::testing {

// One tool call of a scripted answer.
struct ToolCall {
  std::string id;
  std::string name;
  Json input = Json::object();
};

// An answer that ends the turn with `text`.
std::string text_answer(const std::string& text);
// An answer with a short text and then the calls, ending with the stop reason "tool_use".
std::string tool_answer(const std::vector<ToolCall>& calls, const std::string& text = "Ich sehe nach.");
// The start of an answer that then stays open (with stall_after).
std::string unfinished_answer(const std::string& text);

// Replies of the chat endpoint per session (the request body's "session_id"), in order; the last one
// repeats. A session without a script is answered with status 500.
class ChatScript {
 public:
  void set(const std::string& session_id, std::vector<FakeWebPlatform::ChatReply> replies);
  FakeWebPlatform::ChatReply next(const Json& body);

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<FakeWebPlatform::ChatReply>> replies_;
  std::map<std::string, std::size_t> served_;
};

} // namespace corvella::testing
