/*
 * Stands in for the window side of the shell: create, place, show and hide requests each become
 * one word in a list that a test reads back in order, and all of them succeed. One mutex guards
 * the list and the existence flag, so requests and reads may come from different threads.
 */
#pragma once

// A DictationApp that writes down what the shell asked of the indicator window.

#include <mutex>
#include <string>
#include <vector>

#include "dictation/shell/shell.hpp"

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
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    // Copied under the lock, so later requests do not change it.
    return calls_;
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
};

} // namespace corvella::test
