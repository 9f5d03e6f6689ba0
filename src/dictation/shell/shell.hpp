#pragma once

// The dictation shell: what the rest of the application talks to. It starts the dictation machinery
// once, keeps the few process-wide values the settings, the key monitor and the dictation task share
// (on or off, the chosen microphone, the active organization, the mode and language of the next
// dictation), and answers the settings screen's status question.
//
//   dictation::start(setup);                 // once, after the run environment is resolved
//   dictation::set_enabled(false);           // hides the indicator; the key monitor keeps running
//   dictation::retry_fn_monitor();           // at every window focus: starts the monitor once trusted
//
// Every operation is short, may be called from any thread and never waits for the task. Before start
// (and for ever in the "local" environment) the operations that need the running machinery do nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/audio/audio_host.hpp"
#include "dictation/keys/bridge.hpp"
#include "dictation/keys/key_monitor.hpp"
#include "dictation/logic/controller.hpp"
#include "dictation/shell/settings.hpp"
#include "dictation/task/task.hpp"
#include "errors/app_error.hpp"
#include "util/event_sink.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::dictation {

inline constexpr std::string_view kIndicatorLabel = "dictation-indicator";

// A failure of the window system, as its text.
struct AppFailure {
  std::string message;
};

// What dictation needs of the application: the indicator window. The desktop answers it; the calls
// may come from any thread.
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
  // Told whether the indicator has something to show (a dictation under way, an error or a hint) or is
  // idle; a window that cannot be transparent is hidden while idle. Nothing by default.
  virtual Result<void, AppFailure> follow_indicator(bool /*something_to_show*/) { return {}; }
};

// The running machinery the shell reaches: set once by start.
struct Dictation {
  std::shared_ptr<DictationApp> app;
  std::shared_ptr<DictationBridge> bridge;
  // Sends Prepare (generation 0) to the task; false once the task is gone.
  std::function<bool(Trigger)> prepare;
  // The key monitor's sending end towards the task.
  KeyActionSender key_actions;
};

// What start builds the machinery from.
struct DictationSetup {
  // The run environment is "local": dictation stays unavailable.
  bool local = false;
  std::shared_ptr<DictationApp> app;
  std::shared_ptr<DictationBridge> bridge;
  std::shared_ptr<AudioHost> audio;
  // Receives "dictation://state" for every window; lives as long as the process.
  std::shared_ptr<EventSink> events;
  // Runs the task's network steps on the program's worker pool.
  Spawn spawn;
  std::shared_ptr<mic_test::Running> mic_tests;
  std::function<AppResult<std::filesystem::path>()> config_dir;
  // The web platform access of the task's steps; the program's when empty.
  std::function<DictationAccess()> access;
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
  // Whether the desktop's toolkit accessibility is on, where switching it on would help dictation.
  std::optional<bool> toolkit_accessibility;

  static constexpr auto json_fields() {
    using R = DictationStatus;
    return record::describe<R>(
        "struct DictationStatus", Wording::Serde, record::required("available", &R::available),
        record::required("fnMonitorRunning", &R::fn_monitor_running),
        record::required("accessibility", &R::accessibility), record::required("typingBlocked", &R::typing_blocked),
        record::nullable("typingBlockedBy", &R::typing_blocked_by), record::required("microphone", &R::microphone),
        record::required("holdKey", &R::hold_key), record::nullable("toolkitAccessibility", &R::toolkit_accessibility));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The task's events as the windows get them: the hint {"state": "hint", "kind": "hold_fn"} also names
// the hold key in use ("key": "Menu").
std::shared_ptr<EventSink> naming_hold_key(std::shared_ptr<EventSink> events);

// "not_asked", "restricted", "denied", "allowed" for 0..3; any other status "denied".
std::string_view microphone_permission(std::int32_t status);

// --- the running machinery ---

// Starts dictation once (a later call does nothing): nothing in "local"; the settings file (the
// built-in settings when the folder is unknown); the task; the wake handler; then, when switched on,
// the "start" prepare and switch_on, else only the "off in Settings" line.
void start(DictationSetup setup);

// The value start set; null before (and always in "local").
const Dictation* dictation();
// Sets it once; false (and nothing changes) when it was set already. start uses it; tests give theirs.
bool install_dictation(Dictation value);

// The bridge the status and the permission requests ask; the composition root installs it before
// start, also in "local".
void install_bridge(std::shared_ptr<DictationBridge> bridge);
std::shared_ptr<DictationBridge> installed_bridge();

// The rule a hold key must pass (a known key that is no modifier); the composition root installs the
// bridge's. Without one every non-blank name passes.
void install_hold_key_rule(std::function<bool(const std::string&)> rule);
bool hold_key_accepted(const std::string& key);

// Puts a hold key in use in the running key monitor at once; the reason the person reads when it cannot
// be used ("another program already uses this key"). The composition root installs the bridge's.
using HoldKeySwitch = std::function<std::optional<std::string>(const std::string& key)>;
void install_hold_key_switch(HoldKeySwitch change);
// The switch, then the key is the one hold_key() names; the reason when it cannot be used (the key in
// use stays). Without a switch the key only becomes the named one.
std::optional<std::string> use_hold_key(const std::string& key);

// --- the process-wide values ---
// ENABLED, MICROPHONE, HAS_LAST and the organisation and choice slots the task reads; they exist (and
// ENABLED and MICROPHONE change) also before start.
std::shared_ptr<TaskShared> shared_values();
bool enabled();
std::optional<std::string> microphone();
bool fn_monitor_running();
// The key name the key monitor dictates with.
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
