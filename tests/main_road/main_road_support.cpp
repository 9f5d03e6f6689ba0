#include "main_road_support.hpp"

#include <fmt/format.h>

#include "backend/client.hpp"
#include "model/web_chat/web_chat_model.hpp"
#include "util/random.hpp"

namespace corvella::main_road_test {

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

std::string fixed_time(int n) {
  return fmt::format("2026-12-18T10:{:02}:{:02}.250+00:00", (n / 60) % 60, n % 60);
}

} // namespace

std::string text_answer(const std::string& text) {
  return message_start() + text_block(0, text) + message_end("end_turn");
}

std::string tool_answer(const std::vector<ToolCall>& calls, const std::string& text) {
  std::string out = message_start() + text_block(0, text);
  int index = 1;
  for (const auto& call : calls) {
    out += sse(Json{
        {"type", "content_block_start"},
        {"index", index},
        {"content_block", {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", Json::object()}}}});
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

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  reached_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return open_; });
}

bool Gate::reached() const {
  std::lock_guard lock(mutex_);
  return reached_;
}

std::vector<ToolDefinition> ScriptedTool::get_definitions() const {
  std::vector<ToolDefinition> out;
  for (const char* operation : {"echo", "propose", "wait", "fail", "forms_plan", "forms_import"}) {
    out.push_back(
        ToolDefinition{name_ + "_" + operation, "Runs " + std::string(operation) + ".", Json{{"type", "object"}}});
  }
  return out;
}

AppResult<engine::ToolResult> ScriptedTool::execute(std::string_view operation, Json input) const {
  if (operation == "echo") return engine::ToolResult::succeeded("echo " + to_json_text(input));
  if (operation == "wait") {
    gate_.wait();
    return engine::ToolResult::succeeded("waited");
  }
  if (operation == "fail") return fail(AppError::database("the table is locked"));
  if (operation == "forms_plan") return engine::ToolResult::succeeded(input.value("content", std::string()));
  if (operation == "forms_import") {
    const Json plan{
        {"statements", Json::array({Json{{"sql", "INSERT INTO formular VALUES ($1)"}, {"params", {"F1"}}}})},
        {"created", 1}};
    return engine::ToolResult::succeeded(to_json_text(plan));
  }
  if (operation == "propose") {
    const local_actions::Proposal proposal{"req-" + input.value("n", std::string("0")),
                                           "vireon_client_check",
                                           "vireon",
                                           "Check",
                                           "Checks the client.",
                                           "echo ok",
                                           {}};
    return engine::ToolResult{true, "proposed", Json{{"local_action_proposal", proposal.to_json()}}};
  }
  return fail(AppError::validation("no such operation"));
}

AppResult<engine::ToolResult> ScriptedTool::execute_in_chat(std::string_view operation, Json input,
                                                            std::string session_id) const {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(session_id + ":" + std::string(operation));
  }
  return execute(operation, std::move(input));
}

std::vector<std::string> ScriptedTool::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ChatScript::set(const std::string& session_id, std::vector<testing::FakeWebPlatform::ChatReply> replies) {
  std::lock_guard lock(mutex_);
  replies_[session_id] = std::move(replies);
  served_[session_id] = 0;
}

testing::FakeWebPlatform::ChatReply ChatScript::next(const Json& body) {
  std::lock_guard lock(mutex_);
  const std::string session = body.is_object() ? body.value("session_id", std::string()) : std::string();
  auto found = replies_.find(session);
  if (found == replies_.end() || found->second.empty()) return {"no script for this session", false, 500};
  std::size_t& served = served_[session];
  const std::size_t at = std::min(served, found->second.size() - 1);
  ++served;
  return found->second[at];
}

MainRoadTest::MainRoadTest() {
  backend_.start();
  token_ = backend_.issue_token("u-1", "u-1@example.test");
  backend_.set_rows("chat_sessions", {});
  backend_.set_rows("chat_messages", {});
  backend_.on_insert("chat_messages", [this](Json& row) {
    if (!row.contains("id")) row["id"] = uuid_v4();
    row["created_at"] = fixed_time(++inserted_);
  });
  web_.script_chat([this](const Json& body) { return script_.next(body); });

  auto registry = std::make_shared<engine::ToolRegistry>();
  registry->register_tool(fake_tool_);
  registry->register_tool(vireon_tool_);
  state_.orchestrator.write()->emplace(engine::Orchestrator::with_discoveries(registry, ""));
}

MainRoadTest::~MainRoadTest() {
  fake_tool_->gate().open();
  join_tasks();
  web_.server().stop();
  backend_.on_insert("chat_messages", nullptr);
}

std::string MainRoadTest::add_session(const std::string& title) {
  const std::string id = uuid_v4();
  auto rows = backend_.rows("chat_sessions");
  rows.push_back(Json{{"id", id},
                      {"user_id", "u-1"},
                      {"title", title},
                      {"model_id", "claude-sonnet-4"},
                      {"is_archived", false},
                      {"last_message_at", nullptr},
                      {"created_at", fixed_time(0)},
                      {"updated_at", fixed_time(0)}});
  backend_.set_rows("chat_sessions", rows);
  return id;
}

conversation::ConversationServices MainRoadTest::services() {
  SignedInAccess access{
      [this]() -> AppResult<supabase::SupabaseClient> {
        return supabase::SupabaseClient(backend_.url(), backend_.anon_key(), web_.base_url()).with_access_token(token_);
      },
      []() -> AppResult<std::optional<std::string>> { return std::optional<std::string>("u-1"); },
  };
  auto token = [this]() -> AppResult<std::string> { return token_; };
  conversation::ApprovalWaiters waiters;
  waiters.write = [this](const engine::ToolRegistry&, std::string_view, engine::WriteProposal, engine::ToolResult,
                         Json stripped, const engine::StreamingContext&) {
    std::lock_guard lock(waits_mutex_);
    write_waits_.push_back(std::move(stripped));
    return engine::ToolResult{false, "The person denied the write. Nothing was written.", std::nullopt};
  };
  waiters.local_action = [this](local_actions::Proposal proposal, const engine::StreamingContext&, CancellationToken) {
    std::lock_guard lock(waits_mutex_);
    local_action_waits_.push_back(proposal);
    return engine::ToolResult::succeeded("The person approved; the action ran.");
  };
  return conversation::ConversationServices{
      &state_,
      history::ChatStore(access),
      web_api::WebAccess{token, web_.base_url(), backend_.url(), backend_.anon_key(), {}},
      [this]() -> AppResult<std::optional<std::string>> { return std::optional<std::string>(token_); },
      [this, token] {
        return std::shared_ptr<const AiModel>(WebChatModel::create(WebChatSettings{web_.base_url(), token}));
      },
      conversation::ToolRoundServices{waiters,
                                      [this](std::string_view id) {
                                        std::lock_guard lock(waits_mutex_);
                                        forgotten_.emplace_back(id);
                                      }},
      [this](std::function<void()> job) {
        std::lock_guard lock(tasks_mutex_);
        tasks_.emplace_back(std::move(job));
      },
  };
}

AppResult<std::vector<Message>> MainRoadTest::send(const std::string& session_id, const std::string& content) {
  return conversation::send_message(services(), events_, conversation::SendMessageRequest{session_id, content, {}, {}});
}

void MainRoadTest::join_tasks() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.join();
}

std::vector<Json> MainRoadTest::stored_rows(const std::string& session_id) const {
  std::vector<Json> out;
  for (auto& row : backend_.rows("chat_messages"))
    if (row.value("session_id", std::string()) == session_id) out.push_back(row);
  return out;
}

} // namespace corvella::main_road_test
