/*
 * Builds one chat turn's surroundings out of fakes: a backend holding the chat tables, a web
 * platform streaming scripted answers, and an engine with two scripted tool groups. The fixture's
 * constructor wires these together, services() bundles them for send_message, and the tools and
 * waiters record what a turn hands them. Turns and title jobs may run on several threads, so the
 * recorded lists and the job list are changed under a mutex. The lambdas in services() point back
 * at the fixture, which therefore has to outlive what uses them.
 */
#include "main_road_support.hpp"

#include <fmt/format.h>

#include "backend/client.hpp"
#include "model/web_chat/web_chat_model.hpp"
#include "util/random.hpp"

namespace corvella::main_road_test {

namespace {

// Counts n as seconds after ten o'clock, so 75 gives 10:01:15; minutes wrap, so 3600 is 10:00:00
// again.
std::string fixed_time(int n) {
  return fmt::format("2026-12-18T10:{:02}:{:02}.250+00:00", (n / 60) % 60, n % 60);
}

} // namespace

// The gate stays open: a later wait() passes at once, and opening twice changes nothing.
void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

// Marks the arrival before sleeping, so a test can poll reached() and know the call is being held.
// The predicate covers a gate opened earlier as well as spurious wake-ups.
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

// Names are group, underscore, operation, as in "fake_echo"; both groups offer the same six
// operations.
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
    // Blocks the calling thread until the gate opens; a cancelled turn does not release it.
    gate_.wait();
    return engine::ToolResult::succeeded("waited");
  }
  if (operation == "fail") return fail(AppError::database("the table is locked"));
  // Without "content" the result is an empty text that still counts as success, which is how a
  // test gets a plan without events.
  if (operation == "forms_plan") return engine::ToolResult::succeeded(input.value("content", std::string()));
  if (operation == "forms_import") {
    const Json plan{
        {"statements", Json::array({Json{{"sql", "INSERT INTO formular VALUES ($1)"}, {"params", {"F1"}}}})},
        {"created", 1}};
    return engine::ToolResult::succeeded(to_json_text(plan));
  }
  if (operation == "propose") {
    // The request id comes from the input, so {"n":"2"} gives "req-2" and a test can tell several
    // proposals apart; without "n" it is "req-0".
    const local_actions::Proposal proposal{"req-" + input.value("n", std::string("0")),
                                           "vireon_client_check",
                                           "vireon",
                                           "Check",
                                           "Checks the client.",
                                           "echo ok",
                                           {}};
    // The proposal travels beside the text "proposed", not inside it.
    return engine::ToolResult{true, "proposed", Json{{"local_action_proposal", proposal.to_json()}}};
  }
  return fail(AppError::validation("no such operation"));
}

AppResult<engine::ToolResult> ScriptedTool::execute_in_chat(std::string_view operation, Json input,
                                                            std::string session_id) const {
  {
    // Recorded before the operation runs, so failing and waiting calls are listed too. The lock
    // ends with this block: held across execute(), a call waiting at the gate would block calls()
    // and the other chats' calls.
    std::lock_guard lock(mutex_);
    calls_.push_back(session_id + ":" + std::string(operation));
  }
  return execute(operation, std::move(input));
}

std::vector<std::string> ScriptedTool::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

MainRoadTest::MainRoadTest() {
  backend_.start();
  token_ = backend_.issue_token("u-1", "u-1@example.test");
  backend_.set_rows("chat_sessions", {});
  backend_.set_rows("chat_messages", {});
  // As the hosted table: a new row gets an id unless it brings one, and the rows of one insert that
  // bring no time share the statement's.
  backend_.on_insert("chat_messages", [](Json& row) {
    if (!row.contains("id")) row["id"] = uuid_v4();
  });
  // Rows of one insert share a time unless they bring their own, so a turn stored at once must
  // carry times to be read back in order.
  backend_.stamp_inserts("chat_messages", "created_at");
  web_.script_chat([this](const Json& body) { return script_.next(body); });

  auto registry = std::make_shared<engine::ToolRegistry>();
  registry->register_tool(fake_tool_);
  registry->register_tool(vireon_tool_);
  state_.orchestrator.write()->emplace(engine::Orchestrator::with_discoveries(registry, ""));
}

// The order matters: the gate opens first so that nothing held there can stall the join, and the
// jobs end while the web server still answers them. Joining is needed because destroying a
// joinable std::thread terminates the program.
MainRoadTest::~MainRoadTest() {
  fake_tool_->gate().open();
  join_tasks();
  web_.server().stop();
  backend_.on_insert("chat_messages", nullptr);
}

std::string MainRoadTest::add_session(const std::string& title) {
  // The new row is appended to a copy of the table, which is then written back whole, so earlier
  // sessions stay. Its user "u-1" is the one services() reports as signed in.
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
  // Stands in for a person who denies at once, keeping the input it was shown for the test to
  // inspect.
  waiters.write = [this](const engine::ToolRegistry&, std::string_view, engine::WriteProposal, engine::ToolResult,
                         Json stripped, const engine::StreamingContext&) {
    std::lock_guard lock(waits_mutex_);
    write_waits_.push_back(std::move(stripped));
    return engine::ToolResult{false, "The person denied the write. Nothing was written.", std::nullopt};
  };
  // The opposite answer: approves at once, without running the proposal's script.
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
                                        // Copies the id, since a string_view does not own its
                                        // text.
                                        forgotten_.emplace_back(id);
                                      }},
      [this](std::function<void()> job) {
        // Each job gets its own thread, kept here until join_tasks() collects it.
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
    // Takes the threads out under the lock and joins them without it, so a job that starts another
    // one meanwhile does not deadlock. A job added after the swap waits for the next call.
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
