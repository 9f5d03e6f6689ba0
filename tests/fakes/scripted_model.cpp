/*
 * Builds the server-sent event text of model answers and serves prepared replies per chat session.
 * Answers are put together from small event helpers: a start, content blocks with rising indices,
 * then a stop reason and an end event, which unfinished_answer() leaves out. ChatScript pairs a
 * session's reply list with a counter of replies served, both under one mutex, so set() and next()
 * may run on different threads.
 */
#include "fakes/scripted_model.hpp"

#include <algorithm>

namespace corvella::testing {

namespace {

std::string sse(const Json& event) {
  return "data: " + to_json_text(event) + "\n\n";
}

std::string message_start() {
  return sse(
      Json{{"type", "message_start"}, {"message", {{"id", "msg"}, {"role", "assistant"}, {"content", Json::array()}}}});
}

std::string text_block(int index, const std::string& text) {
  return sse(Json{
             {"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}}) +
         sse(Json{
             {"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", text}}}}) +
         sse(Json{{"type", "content_block_stop"}, {"index", index}});
}

std::string message_end(const std::string& stop_reason) {
  return sse(Json{
             {"type", "message_delta"}, {"delta", {{"stop_reason", stop_reason}}}, {"usage", {{"output_tokens", 9}}}}) +
         sse(Json{{"type", "message_stop"}});
}

} // namespace

std::string text_answer(const std::string& text) {
  return message_start() + text_block(0, text) + message_end("end_turn");
}

std::string tool_answer(const std::vector<ToolCall>& calls, const std::string& text) {
  std::string out = message_start() + text_block(0, text);
  // Index 0 is the text block, so two calls get 1 and 2.
  int index = 1;
  for (const auto& call : calls) {
    out += sse(Json{
        {"type", "content_block_start"},
        {"index", index},
        {"content_block", {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", Json::object()}}}});
    // The whole input goes out as JSON text in a single delta; the start event carries only an
    // empty object.
    out += sse(Json{{"type", "content_block_delta"},
                    {"index", index},
                    {"delta", {{"type", "input_json_delta"}, {"partial_json", to_json_text(call.input)}}}});
    out += sse(Json{{"type", "content_block_stop"}, {"index", index}});
    ++index;
  }
  return out + message_end("tool_use");
}

std::string unfinished_answer(const std::string& text) {
  return message_start() +
         sse(Json{{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}) +
         sse(Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
}

void ChatScript::set(const std::string& session_id, std::vector<FakeWebPlatform::ChatReply> replies) {
  std::lock_guard lock(mutex_);
  replies_[session_id] = std::move(replies);
  // A replaced script starts at its first reply again.
  served_[session_id] = 0;
}

FakeWebPlatform::ChatReply ChatScript::next(const Json& body) {
  std::lock_guard lock(mutex_);
  const std::string session = body.is_object() ? body.value("session_id", std::string()) : std::string();
  auto found = replies_.find(session);
  // The empty check also keeps size() - 1 below from wrapping around.
  if (found == replies_.end() || found->second.empty()) return {"no script for this session", false, 500};
  std::size_t& served = served_[session];
  // With two replies, the third call finds served at 2, and min(2, 1) picks the last reply again.
  const std::size_t at = std::min(served, found->second.size() - 1);
  ++served;
  return found->second[at];
}

} // namespace corvella::testing
