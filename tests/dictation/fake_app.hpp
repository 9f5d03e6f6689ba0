#pragma once

// A DictationApp that writes down what the shell asked of the windows and the state events it emitted.

#include <mutex>
#include <string>
#include <vector>

#include "dictation/shell.hpp"

namespace corvella::test {

class FakeDictationApp : public dictation::DictationApp {
 public:
  bool indicator_exists() override {
    std::lock_guard lock(mutex_);
    return exists_;
  }
  Result<void, dictation::AppFailure> create_indicator() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("create");
    exists_ = true;
    return {};
  }
  Result<void, dictation::AppFailure> place_indicator() override { return note("place"); }
  Result<void, dictation::AppFailure> show_indicator() override { return note("show"); }
  Result<void, dictation::AppFailure> hide_indicator() override { return note("hide"); }
  Result<void, dictation::AppFailure> emit_state(const OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    states_.push_back(payload.dump());
    return {};
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> states() const {
    std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  Result<void, dictation::AppFailure> note(const char* call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    return {};
  }
  mutable std::mutex mutex_;
  bool exists_ = false;
  std::vector<std::string> calls_;
  std::vector<std::string> states_;
};

} // namespace corvella::test
