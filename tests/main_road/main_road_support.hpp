#pragma once

// The main road's test bench: the fake backend (chat tables) and the fake web platform (chat streams,
// titles) of one test, an engine of the test's own with a scripted tool group, recording approval
// waiters, and a way to run send_message as the command runs it.

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conversation/send_message.hpp"
#include "engine/engine_state.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "fakes/scripted_model.hpp"
#include "support/event_recorder.hpp"

namespace corvella::main_road_test {

// The scripted model's answers (shared with the end-to-end suite).
using testing::ChatScript;
using testing::text_answer;
using testing::tool_answer;
using testing::ToolCall;
using testing::unfinished_answer;

// A gate a tool operation waits at until the test opens it.
class Gate {
 public:
  void open();
  void wait();
  bool reached() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool reached_ = false;
};

// The tool group "fake": echo, propose (a local action), wait (at the gate), fail, forms_plan; and, as
// "vireon", forms_import, whose result is a planned write.
class ScriptedTool : public engine::Tool {
 public:
  explicit ScriptedTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "Scripted tool " + name_ + "."; }
  std::vector<ToolDefinition> get_definitions() const override;
  AppResult<engine::ToolResult> execute(std::string_view operation, Json input) const override;
  AppResult<engine::ToolResult> execute_in_chat(std::string_view operation, Json input,
                                                std::string session_id) const override;
  AppResult<engine::HealthStatus> health_check() const override { return engine::HealthStatus::connected(); }

  // "<session>:<operation>" per call, in order.
  std::vector<std::string> calls() const;
  Gate& gate() const { return gate_; }

 private:
  std::string name_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  mutable Gate gate_;
};

class MainRoadTest : public ::testing::Test {
 protected:
  MainRoadTest();
  ~MainRoadTest() override;

  // A session row titled `title` with no messages; answers its id.
  std::string add_session(const std::string& title = "New Chat");
  conversation::ConversationServices services();
  AppResult<std::vector<Message>> send(const std::string& session_id, const std::string& content);
  // Waits for every title task started so far.
  void join_tasks();

  // The stored rows of chat_messages of a session, in insertion order.
  std::vector<Json> stored_rows(const std::string& session_id) const;

  testing::FakeBackend backend_;
  testing::FakeWebPlatform web_;
  ChatScript script_;
  engine::EngineState state_;
  std::shared_ptr<ScriptedTool> fake_tool_ = std::make_shared<ScriptedTool>("fake");
  std::shared_ptr<ScriptedTool> vireon_tool_ = std::make_shared<ScriptedTool>("vireon");
  test::EventRecorder events_;
  std::string token_;

  // What the approval waiters were given.
  std::mutex waits_mutex_;
  std::vector<local_actions::Proposal> local_action_waits_;
  std::vector<Json> write_waits_;
  std::vector<std::string> forgotten_;

 private:
  std::mutex tasks_mutex_;
  std::vector<std::thread> tasks_;
};

} // namespace corvella::main_road_test
