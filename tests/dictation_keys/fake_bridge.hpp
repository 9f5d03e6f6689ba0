/*
 * Lets a test stand on both sides of the bridge through public fields: the overrides read their
 * answers from some and leave what they were asked to do in others. An answer holds until the test
 * changes it, except the monitor's start answers, which are used up in order. The callbacks and
 * the wake function are there to call only once the code under test has registered them. The
 * fields have no lock, so a test must order its access against calls from other threads.
 */
#pragma once

// A scripted DictationBridge: answers what the test set, records typing, and lets the test play the
// event thread by calling the registered callbacks.

#include <mutex>
#include <string>
#include <vector>

#include "dictation/keys/bridge.hpp"

namespace corvella::test {

class FakeDictationBridge : public dictation::DictationBridge {
 public:
  // Answers, set by the test.
  std::vector<std::int32_t> start_answers{dictation::kMonitorStarted};
  bool trusted = true;
  std::int32_t frontmost = dictation::kNoFrontmost;
  bool secure = false;
  std::string role = "none:app:0";
  std::string holder;
  std::uint32_t before_cursor = dictation::kCharUnknown;

  // What happened.
  dictation::KeyCallbacks callbacks;
  std::string typed;
  bool types = true; // what type_text answers
  std::int32_t backspaces = 0;
  int accessibility_requests = 0;
  std::optional<bool> toolkit;
  std::function<void()> wake;

  void set_callbacks(dictation::KeyCallbacks given) override { callbacks = std::move(given); }
  std::int32_t start_fn_monitor() override {
    // Answers come in order and the last one repeats: {a, b} gives a, b, b. The list must never be
    // empty, since front() needs an element.
    const std::int32_t answer = start_answers.front();
    if (start_answers.size() > 1) start_answers.erase(start_answers.begin());
    return answer;
  }
  bool accessibility_trusted() override { return trusted; }
  void request_accessibility() override { ++accessibility_requests; }
  std::optional<bool> toolkit_accessibility() override { return toolkit; }
  bool type_text(std::string_view text) override {
    // Recorded before the answer, so text from a call that reports failure is in typed as well.
    typed += text;
    return types;
  }
  void send_backspaces(std::int32_t count) override { backspaces += count; }
  std::int32_t frontmost_pid() override { return frontmost; }
  bool secure_input() override { return secure; }
  ssize_t secure_input_holder(std::span<char> buffer) override { return copy(holder, buffer, -1); }
  ssize_t focused_role(std::span<char> buffer) override { return copy(role, buffer, -2); }
  std::uint32_t char_before_cursor() override { return before_cursor; }
  std::int32_t mic_authorization() override { return dictation::kMicAllowed; }
  void request_mic() override {}
  void watch_wake(std::function<void()> on_wake) override { wake = std::move(on_wake); }

 private:
  // Writes no terminating NUL; the returned length alone marks the end. A text larger than the
  // buffer leaves it untouched and returns the caller's code, -1 for the holder and -2 for the
  // role.
  static ssize_t copy(const std::string& text, std::span<char> buffer, ssize_t too_long) {
    if (text.empty()) return 0;
    if (text.size() > buffer.size()) return too_long;
    std::copy(text.begin(), text.end(), buffer.begin());
    return static_cast<ssize_t>(text.size());
  }
};

} // namespace corvella::test
