/*
 * Stands in for the connector in the tool's tests. Both routes turn their arguments into one
 * record and pass it to a shared private function, which stores it and then answers from the
 * test's function or with a fixed envelope.
 */
#pragma once

// A DbBackend that records every call (route, connector tool, arguments, expectation) and answers with
// what the test gives it; by default the connector's envelope {"ok":true,"result":"{}"}.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vireon/db_backend.hpp"

namespace corvella::vireon::test {

// The expectation stays empty for plain calls, and also for an approved call that was made without
// one.
struct RecordedCall {
  bool approved = false;
  std::string operation;
  Json params;
  std::optional<engine::WriteExpectation> expectation;
};

class RecordingBackend final : public DbBackend {
 public:
  using Answer = std::function<AppResult<engine::ToolResult>(const RecordedCall&)>;

  explicit RecordingBackend(Answer answer = {}) : answer_(std::move(answer)) {}

  AppResult<engine::ToolResult> execute(std::string_view operation, Json params) const override {
    return record({false, std::string(operation), std::move(params), std::nullopt});
  }
  AppResult<engine::ToolResult> execute_approved(std::string_view operation, Json params,
                                                 std::optional<engine::WriteExpectation> expectation) const override {
    return record({true, std::string(operation), std::move(params), std::move(expectation)});
  }

  // Returns a copy taken under the lock, so a test can look through it while another thread is
  // still recording.
  std::vector<RecordedCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  AppResult<engine::ToolResult> record(RecordedCall call) const {
    {
      // The lock ends before the answer is made, so an answer that blocks does not hold up
      // calls(), and the call is already on record by then.
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    if (answer_) return answer_(call);
    return engine::ToolResult{true, R"({"ok":true,"result":"{}"})", std::nullopt};
  }

  Answer answer_;
  // Mutable because the interface's functions are const, yet each call has to lock and record.
  mutable std::mutex mutex_;
  mutable std::vector<RecordedCall> calls_;
};

} // namespace corvella::vireon::test
