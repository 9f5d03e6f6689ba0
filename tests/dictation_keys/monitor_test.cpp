// The process-wide monitor against a scripted bridge: start_monitor's answers, the callbacks it
// registers, the thread that forwards actions (with the cancel's evidence in the log), paste readiness,
// the card. The monitor exists once per process, so its whole life is one test.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "dictation/keys/key_monitor.hpp"
#include "fake_bridge.hpp"
#include "support/log_capture.hpp"

namespace corvella::dictation {
namespace {

class Posted {
 public:
  bool post(KeyActionMsg msg) {
    std::lock_guard lock(mutex_);
    actions_.push_back(msg.action);
    changed_.notify_all();
    return true;
  }
  // The next forwarded action, waiting for it.
  std::optional<Action> next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !actions_.empty(); })) return std::nullopt;
    const Action action = actions_.front();
    actions_.pop_front();
    return action;
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return actions_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Action> actions_;
};

TEST(KeyMonitor, StartsOnceAndForwardsActionsInEventOrder) {
  test::LogCapture log;
  test::FakeDictationBridge bridge;
  bridge.start_answers = {kMonitorNotTrusted, kMonitorRefused, kMonitorStarted};
  auto posted = std::make_shared<Posted>();
  const auto sender = [posted](KeyActionMsg msg) { return posted->post(msg); };

  auto first = start_monitor(bridge, sender);
  ASSERT_FALSE(first);
  EXPECT_EQ(fn_error_name(first.error()), "NoAccessibility");
  auto second = start_monitor(bridge, sender);
  ASSERT_FALSE(second);
  EXPECT_EQ(fn_error_name(second.error()), "TapCreateFailed");
  ASSERT_TRUE(start_monitor(bridge, sender));
  auto again = start_monitor(bridge, sender);
  ASSERT_FALSE(again);
  EXPECT_EQ(fn_error_name(again.error()), "AlreadyStarted");

  const KeyCallbacks& tap = bridge.callbacks;
  ASSERT_TRUE(tap.flags && tap.key_down && tap.key_up && tap.tap_revived && tap.mouse_down && tap.mouse_up);

  // A hold cancelled by a letter: the letter passes, the cancel's evidence is logged by the key thread.
  tap.flags(kFlagFn);
  EXPECT_FALSE(tap.key_down(0, false, 4242, 1, 0x2a));
  EXPECT_FALSE(tap.key_up(0));
  tap.flags(0);
  EXPECT_EQ(posted->next(), Action::Start);
  EXPECT_EQ(posted->next(), Action::Cancel);
  // The key thread writes the line before it posts the Cancel.
  EXPECT_NE(log.text().find("[DICTATION] cancelled by key 0 · pid 4242 · source state 1 (hid) · user data 0x2a"),
            std::string::npos);

  // Hands-free: Space swallowed; a dictation that ended otherwise lets the next Escape through.
  tap.flags(kFlagFn);
  EXPECT_TRUE(tap.key_down(kKeySpace, false, 1, 1, 0));
  EXPECT_TRUE(tap.key_up(kKeySpace));
  tap.flags(0);
  EXPECT_EQ(posted->next(), Action::Start);
  EXPECT_EQ(posted->next(), Action::HandsFree);
  EXPECT_EQ(monitor_view().phase, KeyPhase::HandsFree);
  end_hands_free();
  EXPECT_FALSE(tap.key_down(kKeyEscape, false, 1, 1, 0));

  // Paste last only while ready.
  tap.flags(kFlagControl | kFlagCommand);
  EXPECT_FALSE(tap.key_down(kKeyV, false, 1, 1, 0));
  EXPECT_FALSE(tap.key_up(kKeyV));
  set_paste_ready(true);
  EXPECT_TRUE(monitor_view().paste_ready);
  EXPECT_TRUE(tap.key_down(kKeyV, false, 1, 1, 0));
  EXPECT_TRUE(tap.key_down(kKeyV, true, 1, 1, 0));
  EXPECT_TRUE(tap.key_up(kKeyV));
  tap.flags(0);
  EXPECT_EQ(posted->next(), Action::PasteLast);
  set_paste_ready(false);

  // A lost release comes back with the revival.
  tap.flags(kFlagFn);
  tap.tap_revived(0);
  EXPECT_EQ(posted->next(), Action::Start);
  EXPECT_EQ(posted->next(), Action::TooShort);

  // The card's close click, mouse-down and mouse-up swallowed; the armed area is reported as it changes.
  std::vector<std::optional<Rect>> areas;
  on_card_area([&](std::optional<Rect> area) { areas.push_back(area); });
  show_card("mic_denied");
  card_close_at("offline", Rect{0, 0, 50, 50});
  EXPECT_FALSE(tap.mouse_down(10, 10));
  EXPECT_FALSE(tap.mouse_up());
  card_close_at("mic_denied", Rect{0, 0, 50, 50});
  EXPECT_TRUE(tap.mouse_down(10, 10));
  EXPECT_TRUE(tap.mouse_up());
  EXPECT_EQ(posted->next(), Action::DismissCard);
  EXPECT_FALSE(tap.mouse_down(10, 10));
  ASSERT_EQ(areas.size(), 2u);
  ASSERT_TRUE(areas[0].has_value());
  EXPECT_EQ(areas[0]->width, 50);
  EXPECT_FALSE(areas[1].has_value());

  // Once the card's time has run out the close area is reported gone without any further event (it is the
  // indicator's input region, which would otherwise take the clicks), and a click there is not swallowed.
  {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Rect>> timed;
    on_card_area([&](std::optional<Rect> area) {
      std::lock_guard lock(mutex);
      timed.push_back(area);
      changed.notify_all();
    });
    const auto armed_at = KeyClock::now();
    show_card("offline");
    card_close_at("offline", Rect{0, 0, 50, 50});
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, CardClose::kLifetime + std::chrono::seconds(5), [&] { return timed.size() == 2; }));
    EXPECT_GE(KeyClock::now() - armed_at, CardClose::kLifetime);
    ASSERT_TRUE(timed[0].has_value());
    EXPECT_FALSE(timed[1].has_value());
    lock.unlock();
    EXPECT_FALSE(tap.mouse_down(10, 10));
    EXPECT_FALSE(tap.mouse_up());
    on_card_area([](std::optional<Rect>) {});
  }

  // Only the cancelling key's code reached the log.
  EXPECT_EQ(log.text().find("cancelled by key 49"), std::string::npos);
  EXPECT_TRUE(posted->empty());
}

} // namespace
} // namespace corvella::dictation
