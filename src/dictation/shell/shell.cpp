/*
 * Keeps the process-wide dictation values in one object built on first use and connects them to
 * the running task. start loads the settings, builds a Task, publishes the app, the bridge and the
 * task's sending ends through install_dictation, and then switches the indicator and key monitor
 * on when the settings say so. Operations that need this machinery ask dictation() first and
 * return when it is null, while the plain values can be read and written before that. Changes
 * reach the task either through the shared values or as Prepare messages, and the shared value is
 * written before the message that relies on it.
 */
#include "dictation/shell/shell.hpp"

#include <array>
#include <atomic>
#include <mutex>

#include <spdlog/spdlog.h>

#include "dictation/task/state.hpp"
#include "util/text.hpp"

namespace corvella::dictation {

namespace {

// Values are copied in and out under the lock, so a caller works on its own copy. A stored
// function is therefore called with the mutex already free and may call back into the shell.
template <typename T>
class Guarded {
 public:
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
  // Value-initialised, so a read before the first set gives an empty string, a null pointer or an
  // empty function, and the readers below test for that.
  T value_{};
};

// The process-wide values. Each has its own lock; none is held while another is taken.
struct ShellValues {
  // call_once picks the single writer; dictation_set tells readers that the optional is filled.
  std::once_flag dictation_once;
  std::atomic<bool> dictation_set{false};
  std::optional<Dictation> dictation;
  // The task lives as long as the process; nothing stops it.
  std::unique_ptr<Task> task;

  const std::shared_ptr<TaskShared> shared = std::make_shared<TaskShared>();
  std::atomic<bool> fn_monitor_running{false};
  // Empty until a key is set; hold_key() then answers with the default.
  Guarded<std::string> hold_key;
  Guarded<std::shared_ptr<DictationBridge>> bridge;
  Guarded<std::function<bool(const std::string&)>> hold_key_rule;
  Guarded<HoldKeySwitch> hold_key_switch;
};

ShellValues& values() {
  static ShellValues instance;
  return instance;
}

// The hint to hold the key names the key, which is the person's to choose: the task's state events pass
// through here on their way to the windows.
class HintKeySink final : public EventSink {
 public:
  explicit HintKeySink(std::shared_ptr<EventSink> inner) : inner_(std::move(inner)) {}
  void emit(std::string_view event, const OrderedJson& payload) override {
    // A payload that is no object has no keys to look up, so that test comes first. The key is
    // read at the moment of the event, so a hint after a change names the new key.
    if (event == kStateEvent && payload.is_object() && payload.value("state", "") == "hint") {
      OrderedJson named = payload;
      named["key"] = hold_key();
      inner_->emit(event, named);
      return;
    }
    inner_->emit(event, payload);
  }

 private:
  std::shared_ptr<EventSink> inner_;
};

} // namespace

std::shared_ptr<EventSink> naming_hold_key(std::shared_ptr<EventSink> events) {
  return std::make_shared<HintKeySink>(std::move(events));
}

// Status 2 has no case of its own: it shares the default with unexpected numbers such as -1 or 7,
// so an unknown answer does not read as permission.
std::string_view microphone_permission(std::int32_t status) {
  switch (status) {
    case 0:
      return "not_asked";
    case 1:
      return "restricted";
    case 3:
      return "allowed";
    default:
      return "denied";
  }
}

// The optional is filled once and not reset here, so the pointer stays valid without a lock. The
// acquire load pairs with the release store in install_dictation: whoever sees true also sees the
// finished value.
const Dictation* dictation() {
  ShellValues& v = values();
  if (!v.dictation_set.load(std::memory_order_acquire)) return nullptr;
  return &*v.dictation;
}

bool install_dictation(Dictation value) {
  ShellValues& v = values();
  bool installed = false;
  // A concurrent caller that loses waits here until the winner is done and then returns false,
  // with its own value not moved from.
  std::call_once(v.dictation_once, [&] {
    v.dictation.emplace(std::move(value));
    v.dictation_set.store(true, std::memory_order_release);
    installed = true;
  });
  return installed;
}

void start(DictationSetup setup) {
  if (setup.local) return;
  if (dictation() != nullptr) return;
  ShellValues& v = values();
  if (setup.bridge) install_bridge(setup.bridge);

  // A folder that cannot be determined gives the built-in settings.
  std::optional<std::filesystem::path> file;
  if (setup.config_dir) {
    if (auto folder = setup.config_dir()) file = settings_path(*folder);
  }
  // Without a file the defaults still go through normalised().
  const DictationSettings settings = file ? load_from(*file) : DictationSettings{}.normalised();
  v.shared->set_choice(settings.choice());

  TaskParts parts;
  parts.access = setup.access ? setup.access() : program_dictation_access();
  parts.bridge = setup.bridge;
  parts.audio = setup.audio;
  parts.shared = v.shared;
  if (setup.events) parts.events = naming_hold_key(setup.events);
  parts.spawn = setup.spawn;
  parts.mic_tests = setup.mic_tests;
  parts.first_success_saved = settings.ever_succeeded;
  parts.hooks.place_indicator = [app = setup.app]() -> std::optional<std::string> {
    auto placed = app->place_indicator();
    if (!placed) return placed.error().message;
    return std::nullopt;
  };
  parts.hooks.indicator_shows = [app = setup.app](bool something_to_show) {
    if (auto followed = app->follow_indicator(something_to_show); !followed)
      spdlog::warn("[DICTATION] indicator not shown or hidden: {}", followed.error().message);
  };
  parts.hooks.record_first_success = [file]() -> std::optional<std::string> {
    if (!file) return std::string("the settings folder is unknown");
    auto marked = mark_succeeded(*file);
    if (!marked) return marked.error().message;
    return std::nullopt;
  };
  auto task = std::make_unique<Task>(std::move(parts));
  // The closures below copy the sender, not the Task, so moving the task into the shared values
  // later does not affect them.
  const TaskSender sender = task->sender();

  Dictation value;
  value.app = setup.app;
  value.bridge = setup.bridge;
  value.prepare = [sender](Trigger trigger) { return sender.send(msg::Prepare{0, trigger}); };
  value.key_actions = sender.key_sender();
  // Another start may have won since the check at the top. Returning then destroys this task,
  // whose destructor closes the channel and joins its thread.
  if (!install_dictation(std::move(value))) return;
  v.task = std::move(task);

  // Writes the shared value directly, without the work of the shell's set_enabled. It has to come
  // before the Prepare below, because the task drops a Prepare while dictation is off.
  v.shared->set_enabled(settings.enabled);
  set_microphone(settings.microphone);

  // Generation 0 is fine here: the task compares the generation for Expiry alone.
  setup.bridge->watch_wake([sender] { (void)sender.send(msg::Prepare{0, Trigger::Wake}); });

  if (settings.enabled) {
    (void)sender.send(msg::Prepare{0, Trigger::Start});
    switch_on();
  } else {
    spdlog::info("[DICTATION] off in Settings: no Fn monitor, no indicator, no Accessibility prompt");
  }
}

void install_bridge(std::shared_ptr<DictationBridge> bridge) {
  values().bridge.set(std::move(bridge));
}

std::shared_ptr<DictationBridge> installed_bridge() {
  return values().bridge.get();
}

void install_hold_key_rule(std::function<bool(const std::string&)> rule) {
  values().hold_key_rule.set(std::move(rule));
}

bool hold_key_accepted(const std::string& key) {
  if (trim_unicode(key).empty()) return false;
  const auto rule = values().hold_key_rule.get();
  return !rule || rule(key);
}

void install_hold_key_switch(HoldKeySwitch change) {
  values().hold_key_switch.set(std::move(change));
}

std::optional<std::string> use_hold_key(const std::string& key) {
  // The switch is asked before the name changes, so after a refusal hold_key() still names the key
  // in use.
  if (const auto change = values().hold_key_switch.get()) {
    if (auto refused = change(key)) {
      spdlog::warn("[DICTATION] hold key {} not used: {}", key, *refused);
      return refused;
    }
  }
  if (key != hold_key()) spdlog::info("[DICTATION] hold key {} in use", key);
  set_hold_key(key);
  return std::nullopt;
}

std::shared_ptr<TaskShared> shared_values() {
  return values().shared;
}

bool enabled() {
  return values().shared->enabled();
}

std::optional<std::string> microphone() {
  return values().shared->microphone();
}

bool fn_monitor_running() {
  return values().fn_monitor_running.load();
}

std::string hold_key() {
  std::string key = values().hold_key.get();
  return key.empty() ? std::string(kDefaultHoldKey) : key;
}

void set_hold_key(std::string key) {
  values().hold_key.set(std::move(key));
}

void set_enabled(bool on) {
  const std::shared_ptr<TaskShared>& shared = values().shared;
  // The exchange returns the previous value, so a repeated call ends here without touching the
  // indicator or sending another Prepare.
  if (shared->exchange_enabled(on) == on) return;
  spdlog::info("[DICTATION] switched {}", on ? "on" : "off");
  set_paste_ready(on && shared->has_last());
  const Dictation* running = dictation();
  if (on) {
    if (running != nullptr) (void)running->prepare(Trigger::Enabled);
    switch_on();
    return;
  }
  // A hands-free dictation that the switch ends must not leave Escape swallowed.
  end_hands_free();
  if (running != nullptr && running->app->indicator_exists()) {
    if (auto hidden = running->app->hide_indicator(); !hidden) {
      spdlog::warn("[DICTATION] indicator not hidden: {}", hidden.error().message);
    }
  }
}

void switch_on() {
  const Dictation* running = dictation();
  if (running == nullptr) return;
  if (running->app->indicator_exists()) {
    if (auto shown = running->app->show_indicator(); !shown) {
      spdlog::warn("[DICTATION] indicator not shown: {}", shown.error().message);
    }
  } else if (auto created = running->app->create_indicator(); !created) {
    spdlog::warn("[DICTATION] indicator window not created: {}", created.error().message);
  }
  // The monitor is tried right away even if permission is still lacking; a later retry_fn_monitor
  // can start it once it is granted.
  if (!running->bridge->accessibility_trusted()) running->bridge->request_accessibility();
  retry_fn_monitor();
}

void retry_fn_monitor() {
  const Dictation* running = dictation();
  if (running == nullptr) return;
  const auto started = start_monitor(*running->bridge, running->key_actions);
  if (started) {
    values().fn_monitor_running.store(true);
    spdlog::info("[DICTATION] Fn monitor started");
    return;
  }
  // A repeated call finds the monitor running, which is normal and not worth a warning.
  if (started.error() == FnError::AlreadyStarted) return;
  spdlog::warn("[DICTATION] Fn monitor not started: {}", fn_error_name(started.error()));
}

void set_choice(Mode mode, Language language) {
  // A choice made before start would be overwritten by the one from the settings.
  if (dictation() == nullptr) return;
  values().shared->set_choice(Choice{language, mode == Mode::Medical});
}

void set_microphone(std::optional<std::string> name) {
  values().shared->set_microphone(std::move(name));
}

void set_organization(std::optional<std::string> id) {
  const Dictation* running = dictation();
  if (running == nullptr) return;
  // A blank id is none; any other is kept exactly as given, its blanks included.
  if (id && trim_unicode(*id).empty()) id.reset();
  // Setting an organization sends a Prepare once the shared value is in place; clearing it sends
  // none.
  const bool announce = id.has_value();
  values().shared->set_organization(std::move(id));
  if (announce) (void)running->prepare(Trigger::Organization);
}

DictationStatus status() {
  DictationStatus out;
  out.available = dictation() != nullptr;
  out.fn_monitor_running = fn_monitor_running();
  out.hold_key = hold_key();
  const std::shared_ptr<DictationBridge> bridge = installed_bridge();
  // Without a bridge nothing can be asked, so the other fields keep their defaults.
  if (!bridge) {
    out.microphone = std::string(microphone_permission(0));
    return out;
  }
  out.accessibility = bridge->accessibility_trusted();
  out.toolkit_accessibility = bridge->toolkit_accessibility();
  out.typing_blocked = bridge->secure_input();
  std::array<char, 128> buffer{};
  const ssize_t answer = bridge->secure_input_holder(buffer);
  out.typing_blocked_by = holder_name(buffer, answer);
  out.microphone = std::string(microphone_permission(bridge->mic_authorization()));
  return out;
}

} // namespace corvella::dictation
