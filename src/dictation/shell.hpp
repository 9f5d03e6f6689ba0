#pragma once

// The dictation shell: what the rest of the application talks to. It starts the dictation machinery
// once, keeps the few process-wide values the settings, the key monitor and the dictation task share
// (on or off, the chosen microphone, the active organization, the mode and language of the next
// dictation), answers the settings screen's status question, and publishes the one state event.
//
//   dictation::start(setup);                 // once, after the run environment is resolved
//   dictation::set_enabled(false);           // hides the indicator; the key monitor keeps running
//   dictation::retry_fn_monitor();           // at every window focus: starts the monitor once trusted
//
// Every operation is short, may be called from any thread and never waits for the task. Before start
// (and for ever in the "local" environment) the operations that need the running machinery do nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/bridge.hpp"
#include "dictation/controller.hpp"
#include "dictation/key_monitor.hpp"
#include "dictation/settings.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella::dictation {

inline constexpr std::string_view kIndicatorLabel = "dictation-indicator";

// A failure of the window system, as its text.
struct AppFailure {
  std::string message;
};

// What dictation needs of the application: the indicator window and the state event to every window.
// The desktop answers it; each call hands the work to the main loop.
class DictationApp {
 public:
  virtual ~DictationApp() = default;
  virtual bool indicator_exists() = 0;
  // Creates and shows the indicator (without taking the focus); success when it exists already.
  virtual Result<void, AppFailure> create_indicator() = 0;
  // Moves it to its place on the primary monitor; success when it does not exist.
  virtual Result<void, AppFailure> place_indicator() = 0;
  virtual Result<void, AppFailure> show_indicator() = 0;
  virtual Result<void, AppFailure> hide_indicator() = 0;
  // Emits "dictation://state" with this payload to every window.
  virtual Result<void, AppFailure> emit_state(const OrderedJson& payload) = 0;
};

// A value shared by the shell and the task, each behind its own lock.
template <typename T>
class SharedValue {
 public:
  explicit SharedValue(T value = {}) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// Why the dictation task was asked to prepare; the log words are "start", "organization", "enabled",
// "expiry", "wake".
enum class PrepareTrigger : std::uint8_t { Start = 0, Organization = 1, Enabled = 2, Expiry = 3, Wake = 4 };
std::string_view prepare_trigger_word(PrepareTrigger trigger);

// The running machinery the shell reaches: set once by start.
struct Dictation {
  std::shared_ptr<DictationApp> app;
  std::shared_ptr<DictationBridge> bridge;
  // Sends Prepare (generation 0) to the task; false once the task is gone.
  std::function<bool(PrepareTrigger)> prepare;
  // The key monitor's sending end towards the task.
  KeyActionSender key_actions;
  std::shared_ptr<SharedValue<std::optional<std::string>>> organization;
  std::shared_ptr<SharedValue<Choice>> choice;
};

// The answer of dictation_status, keys in this order.
struct DictationStatus {
  bool available = false;
  bool fn_monitor_running = false;
  bool accessibility = false;
  bool typing_blocked = false;
  std::optional<std::string> typing_blocked_by;
  std::string microphone = "not_asked";
  // The key held down to dictate, as the key monitor uses it.
  std::string hold_key;

  static constexpr auto json_fields() {
    using R = DictationStatus;
    return record::describe<R>(
        "struct DictationStatus", Wording::Serde, record::required("available", &R::available),
        record::required("fnMonitorRunning", &R::fn_monitor_running),
        record::required("accessibility", &R::accessibility), record::required("typingBlocked", &R::typing_blocked),
        record::nullable("typingBlockedBy", &R::typing_blocked_by), record::required("microphone", &R::microphone),
        record::required("holdKey", &R::hold_key));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// "not_asked", "restricted", "denied", "allowed" for 0..3; any other status "denied".
std::string_view microphone_permission(std::int32_t status);

// --- the running machinery ---

// The value start set; null before (and always in "local").
const Dictation* dictation();
// Sets it once; false (and nothing changes) when it was set already.
bool install_dictation(Dictation value);

// The bridge the status and the permission requests ask; the composition root installs it before
// start, also in "local".
void install_bridge(std::shared_ptr<DictationBridge> bridge);
std::shared_ptr<DictationBridge> installed_bridge();

// The rule a hold key must pass (a known key that is no modifier); the composition root installs the
// bridge's. Without one every non-blank name passes.
void install_hold_key_rule(std::function<bool(const std::string&)> rule);
bool hold_key_accepted(const std::string& key);

// --- the process-wide values ---
bool enabled();
std::optional<std::string> microphone();
bool fn_monitor_running();
bool has_last();
// Set by the task once a transcript was saved; with enabled() it makes "paste last" ready.
void set_has_last();
// The key name the key monitor dictates with (the hint names it).
std::string hold_key();
void set_hold_key(std::string key);

// --- operations ---
void set_enabled(bool on);
void switch_on();
void retry_fn_monitor();
void set_choice(Mode mode, Language language);
void set_microphone(std::optional<std::string> name);
void set_organization(std::optional<std::string> id);
DictationStatus status();

} // namespace corvella::dictation
