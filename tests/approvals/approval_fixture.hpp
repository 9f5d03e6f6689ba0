#pragma once

// What the approval tests share: the fake backend with both audit procedures, each call's parameters
// captured in order; one sequence of what happened (audit rows and tool calls) to prove their order; a
// recording tool group named "vireon"; and an event sink that answers approval cards as they arrive.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "backend/client.hpp"
#include "engine/tool.hpp"
#include "engine/write_proposal.hpp"
#include "fakes/fake_backend.hpp"
#include "support/event_recorder.hpp"

namespace corvella::approvals::test {

// The practice the tests' writes name.
inline const engine::WriteTarget kTarget{"db.praxis.local", 5432, "vireon", "writer", "K-1001"};

// What happened, in order: "audit:<procedure>:<outcome>", "tool:<entry>:<operation>".
class Sequence {
 public:
  void add(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  std::vector<std::string> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
};

// The two audit procedures on the fake backend; every body is kept.
class AuditBackend {
 public:
  explicit AuditBackend(Sequence& sequence) : sequence_(sequence) {
    for (const std::string name : {"vireon_record_write", "assistant_record_action"}) {
      backend_.rpc(name, [this, name](const Json& arguments, const httplib::Request&) {
        {
          std::lock_guard lock(mutex_);
          bodies_.push_back({name, arguments});
        }
        sequence_.add("audit:" + name + ":" + arguments.value("p_outcome", std::string()));
        return testing::FakeAnswer{200, "null"};
      });
    }
    backend_.start();
    token_ = backend_.issue_token("user-1", "person@example.com");
  }

  std::function<AppResult<supabase::SupabaseClient>()> client() {
    return [this]() -> AppResult<supabase::SupabaseClient> {
      return supabase::SupabaseClient(backend_.url(), backend_.anon_key(), "http://web.invalid")
          .with_access_token(token_);
    };
  }
  // The parameters of each call of the procedure, in order.
  std::vector<Json> bodies(std::string_view procedure) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [name, body] : bodies_)
      if (name == procedure) out.push_back(body);
    return out;
  }
  testing::FakeBackend& backend() { return backend_; }

 private:
  Sequence& sequence_;
  testing::FakeBackend backend_;
  std::string token_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> bodies_;
};

// The tool group "vireon": records every call (and the practice an approved call was given) and answers
// with the result the test chose.
class RecordingTool : public engine::Tool {
 public:
  struct Call {
    std::string entry; // "execute", "in_chat" or "approved"
    std::string operation;
    Json input;
    std::optional<engine::WriteExpectation> approval;
  };

  explicit RecordingTool(Sequence& sequence) : sequence_(sequence) {}

  std::string name() const override { return "vireon"; }
  std::string description() const override { return "Records calls."; }
  std::vector<ToolDefinition> get_definitions() const override { return {}; }
  AppResult<engine::ToolResult> execute(std::string_view operation, Json input) const override {
    return record("execute", operation, std::move(input), std::nullopt);
  }
  AppResult<engine::ToolResult> execute_in_chat(std::string_view operation, Json input, std::string) const override {
    return record("in_chat", operation, std::move(input), std::nullopt);
  }
  AppResult<engine::ToolResult> execute_approved(std::string_view operation, Json input,
                                                 engine::WriteExpectation approval) const override {
    return record("approved", operation, std::move(input), std::move(approval));
  }
  AppResult<engine::HealthStatus> health_check() const override { return engine::HealthStatus::connected(); }

  void answer(std::string entry, AppResult<engine::ToolResult> result) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(std::move(entry), std::move(result));
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  AppResult<engine::ToolResult> record(std::string entry, std::string_view operation, Json input,
                                       std::optional<engine::WriteExpectation> approval) const {
    sequence_.add("tool:" + entry + ":" + std::string(operation));
    std::lock_guard lock(mutex_);
    calls_.push_back({entry, std::string(operation), std::move(input), std::move(approval)});
    if (auto found = answers_.find(entry); found != answers_.end()) return found->second;
    return engine::ToolResult::succeeded("done");
  }

  Sequence& sequence_;
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
  std::map<std::string, AppResult<engine::ToolResult>> answers_;
};

// Records every event and hands each to `on_emit` (set by the test) after recording it: the place a
// test answers an approval card, the way the person would, once the card is up.
class AnsweringSink : public corvella::test::EventRecorder {
 public:
  std::function<void(std::string_view event, const OrderedJson& payload)> on_emit;

  void emit(std::string_view event, const OrderedJson& payload) override {
    EventRecorder::emit(event, payload);
    if (on_emit) on_emit(event, payload);
  }
};

} // namespace corvella::approvals::test
