#include "app/dictation_start.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <spdlog/spdlog.h>

#include "config/app_config.hpp"
#include "config/environment.hpp"
#include "desktop/indicator.hpp"
#include "dictation/keys/key_monitor.hpp"
#include "dictation/shell/settings.hpp"
#include "dictation_bridge/linux_bridge.hpp"

namespace corvella::app {

namespace {

// A main loop that does not answer within this time is stuck or ending.
constexpr std::chrono::seconds kMainThreadAnswerLimit{10};

class ShellDictationApp final : public dictation::DictationApp {
 public:
  // Made on the main thread, which runs the window loop (or will: dictation starts in the loop's set-up).
  explicit ShellDictationApp(platform::Shell& shell) : shell_(shell), main_thread_(std::this_thread::get_id()) {}

  bool indicator_exists() override {
    return on_main<bool>([](platform::Shell& s) { return s.has_window(desktop::kIndicatorLabel); }).value_or(false);
  }
  Result<void, dictation::AppFailure> create_indicator() override { return window_work(&desktop::create_indicator); }
  Result<void, dictation::AppFailure> place_indicator() override { return window_work(&desktop::place_indicator); }
  Result<void, dictation::AppFailure> show_indicator() override { return window_work(&desktop::show_indicator); }
  Result<void, dictation::AppFailure> hide_indicator() override { return window_work(&desktop::hide_indicator); }
  // Handed to the window loop, not awaited: the dictation task tells this at a press's start and must not
  // wait for a busy window loop there. The loop runs the changes in the order they were told.
  Result<void, dictation::AppFailure> follow_indicator(bool something_to_show) override {
    auto follow = [something_to_show](platform::Shell& s) {
      if (auto done = desktop::follow_indicator(s, something_to_show); !done)
        spdlog::warn("[DICTATION] indicator not shown or hidden: {}", done.error().message);
    };
    if (std::this_thread::get_id() == main_thread_)
      follow(shell_);
    else
      shell_.post_to(std::move(follow));
    return {};
  }

 private:
  // Runs `work` on the main loop and answers its result; none when the loop did not run it. On the main
  // thread itself the work runs at once: waiting there for the loop would wait for ourselves (dictation
  // starts before the loop runs, when the thread does not yet own the loop's context).
  template <typename T>
  std::optional<T> on_main(std::function<T(platform::Shell&)> work) {
    if (std::this_thread::get_id() == main_thread_) return work(shell_);
    auto outcome = std::make_shared<std::promise<T>>();
    auto answer = outcome->get_future();
    shell_.post_to([outcome, work = std::move(work)](platform::Shell& s) { outcome->set_value(work(s)); });
    if (answer.wait_for(kMainThreadAnswerLimit) != std::future_status::ready) return std::nullopt;
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::nullopt; // the loop ended before it ran the work
    }
  }

  Result<void, dictation::AppFailure> window_work(
      std::function<Result<void, desktop::WindowError>(platform::Shell&)> work) {
    const auto outcome = on_main<std::optional<std::string>>([work](platform::Shell& s) -> std::optional<std::string> {
      auto done = work(s);
      if (!done) return done.error().message;
      return std::nullopt;
    });
    if (!outcome) return fail(dictation::AppFailure{"the window loop did not answer"});
    if (*outcome) return fail(dictation::AppFailure{**outcome});
    return {};
  }

  platform::Shell& shell_;
  const std::thread::id main_thread_;
};

// The person's hold key from the settings file, when the bridge can use it.
std::string chosen_hold_key() {
  const auto folder = config_dir();
  const std::string key = folder ? dictation::load_from(dictation::settings_path(*folder)).hold_key
                                 : std::string(dictation::kDefaultHoldKey);
  if (dictation_bridge::hold_key_usable(key)) return key;
  spdlog::warn("[DICTATION] hold key {} cannot be used, {} instead", key, dictation::kDefaultHoldKey);
  return std::string(dictation::kDefaultHoldKey);
}

} // namespace

std::shared_ptr<dictation::DictationApp> shell_dictation_app(platform::Shell& shell) {
  return std::make_shared<ShellDictationApp>(shell);
}

void start_dictation(platform::Shell& shell, WorkerPool& pool, std::shared_ptr<EventSink> events,
                     std::shared_ptr<dictation::AudioHost> audio,
                     std::shared_ptr<dictation::mic_test::Running> mic_tests) {
  dictation::install_hold_key_rule(&dictation_bridge::hold_key_usable);
  const std::string key = chosen_hold_key();
  auto bridge = dictation_bridge::LinuxDictationBridge::create(key);
  if (!bridge) {
    spdlog::warn("[DICTATION] no key monitor: the hold key {} was refused: {}", bridge.error().key,
                 bridge.error().reason_text());
    return;
  }
  dictation::set_hold_key(key);
  std::shared_ptr<dictation_bridge::LinuxDictationBridge> linux_bridge(std::move(bridge).value());
  std::shared_ptr<dictation::DictationBridge> shared_bridge = linux_bridge;
  dictation::install_bridge(shared_bridge);
  // A key chosen in Settings is grabbed at once; one another program already grabs is refused with the
  // reason, and the key in use stays.
  dictation::install_hold_key_switch(
      [weak = std::weak_ptr(linux_bridge)](const std::string& chosen) -> std::optional<std::string> {
        const auto running = weak.lock();
        if (!running) return std::nullopt;
        if (auto changed = running->set_hold_key(chosen); !changed) return std::string(changed.error().reason_text());
        // A monitor that could not start with the old key starts with the new one.
        if (!dictation::fn_monitor_running() && dictation::enabled()) {
          dictation::retry_fn_monitor();
          if (const auto problem = running->hold_key_problem()) return std::string(problem->reason_text());
        }
        return std::nullopt;
      });

  // The armed close button of the card takes the click; everywhere else clicks pass through. The monitor
  // may report from the bridge's event thread, so the region is set on the main loop.
  dictation::on_card_area([&shell](std::optional<dictation::Rect> area) {
    std::optional<desktop::ScreenArea> region;
    if (area) region = desktop::ScreenArea{area->x, area->y, area->width, area->height};
    shell.post_to([region](platform::Shell& s) { desktop::set_indicator_input_area(s, region); });
  });

  dictation::DictationSetup setup;
  setup.local = environment().name == EnvironmentName::Local;
  setup.app = shell_dictation_app(shell);
  setup.bridge = std::move(shared_bridge);
  setup.audio = std::move(audio);
  setup.events = std::move(events);
  setup.spawn = [&pool](std::function<void()> job) { pool.spawn(std::move(job)); };
  setup.mic_tests = std::move(mic_tests);
  setup.config_dir = [] { return config_dir(); };
  dictation::start(std::move(setup));
  if (const auto problem = linux_bridge->hold_key_problem())
    spdlog::warn("[DICTATION] the hold key {} cannot be used: {}", problem->key, problem->reason_text());
}

} // namespace corvella::app
