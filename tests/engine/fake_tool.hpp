/*
 * Stands in for a real tool group: it answers execute with a success text naming the tool and the
 * operation, and notes each call for the test to read later. A call in a chat is noted first and
 * then passed to the base class, which runs execute, so it leaves two records. The health answer
 * is fixed at construction and each check is counted. One mutex guards the records and the
 * counter.
 */
#pragma once

// A tool group for the engine's tests: a name, the operations it offers, a health answer, and a record
// of every call it ran (which operation, which input, through which entry).

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/tool.hpp"

namespace corvella::engine::test {

class FakeTool : public Tool {
 public:
  struct Call {
    std::string entry; // "execute", "in_chat:<session>" or "approved"
    std::string operation;
    Json input;
  };

  explicit FakeTool(std::string name, std::vector<std::string> operations = {},
                    AppResult<HealthStatus> health = HealthStatus::connected())
      : name_(std::move(name)), operations_(std::move(operations)), health_(std::move(health)) {}

  std::string name() const override { return name_; }
  std::string description() const override { return "A tool group named " + name_ + "."; }
  std::vector<ToolDefinition> get_definitions() const override {
    std::vector<ToolDefinition> out;
    for (const auto& operation : operations_) {
      // Joins the tool's name and the operation with an underscore, so "vireon" and "query" give
      // "vireon_query", the form the registry takes apart again.
      out.push_back(ToolDefinition{name_ + "_" + operation, "Runs " + operation + ".", Json{{"type", "object"}}});
    }
    return out;
  }
  AppResult<ToolResult> execute(std::string_view operation, Json input) const override {
    record("execute", operation, input);
    return ToolResult::succeeded(name_ + ":" + std::string(operation));
  }
  AppResult<ToolResult> execute_in_chat(std::string_view operation, Json input, std::string session_id) const override {
    // Has to come before the base call, which moves the input and the session away.
    record("in_chat:" + session_id, operation, input);
    return Tool::execute_in_chat(operation, std::move(input), std::move(session_id));
  }
  AppResult<HealthStatus> health_check() const override {
    std::lock_guard lock(mutex_);
    ++health_checks_;
    return health_;
  }

  std::vector<Call> calls() const {
    // The copy is made under the lock, so a test can walk through it while other threads still add
    // calls.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int health_checks() const {
    std::lock_guard lock(mutex_);
    return health_checks_;
  }

 private:
  void record(std::string entry, std::string_view operation, const Json& input) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{std::move(entry), std::string(operation), input});
  }

  std::string name_;
  std::vector<std::string> operations_;
  AppResult<HealthStatus> health_;
  // Mutable, like the two members below, because the Tool methods that write them are const.
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
  mutable int health_checks_ = 0;
};

} // namespace corvella::engine::test
