/*
 * Keeps dictation's process-wide state in one record and turns the application's requests into
 * calls on the running machinery. install_dictation publishes that machinery once; until then
 * dictation() gives null, and the operations that need it return without effect. Switching on
 * sends a prepare request, then switch_on brings up the indicator, asks for accessibility if
 * needed and ends in retry_fn_monitor. Switching off hides the indicator but leaves the key
 * monitor alone. status() asks the separately installed bridge, so it can answer before the
 * machinery exists.
 */
#include "dictation/shell.hpp"

#include <array>
#include <atomic>

#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::dictation {

namespace {

// The process-wide values. Each has its own lock; none is held while another is taken.
struct ShellValues {
  std::once_flag dictation_once;
  std::atomic<bool> dictation_set{false};
  std::optional<Dictation> dictation;

  std::atomic<bool> enabled{false};
  SharedValue<std::optional<std::string>> microphone;
  std::atomic<bool> fn_monitor_running{false};
  std::atomic<bool> has_last{false};
  SharedValue<std::string> hold_key{std::string(kDefaultHoldKey)};
  SharedValue<std::shared_ptr<DictationBridge>> bridge;
  SharedValue<std::function<bool(const std::string&)>> hold_key_rule;
};

ShellValues& values() {
  static ShellValues instance;
  return instance;
}

// Indexed by the numeric value of PrepareTrigger, so the order must follow the enum: Expiry is 3
// and gives "expiry".
constexpr std::array<std::string_view, 5> kTriggerWords = {"start", "organization", "enabled", "expiry", "wake"};

} // namespace

std::string_view prepare_trigger_word(PrepareTrigger trigger) {
  return kTriggerWords[static_cast<std::size_t>(trigger)];
}

std::string_view microphone_permission(std::int32_t status) {
  switch (status) {
    case 0:
      return "not_asked";
    case 1:
      return "restricted";
    case 3:
      return "allowed";
    // Status 2 lands here together with every unknown number, so an unexpected 7 reads as denied,
    // never as allowed.
    default:
      return "denied";
  }
}

// The acquire load pairs with the release store in install_dictation: a caller that sees true also
// sees the finished object. The pointer stays valid because the optional is filled once and never
// reset.
const Dictation* dictation() {
  ShellValues& v = values();
  if (!v.dictation_set.load(std::memory_order_acquire)) return nullptr;
  return &*v.dictation;
}

bool install_dictation(Dictation value) {
  ShellValues& v = values();
  bool installed = false;
  // A later caller skips the lambda, so its value is dropped and installed stays false; one that
  // arrives during the first call waits for it to finish.
  std::call_once(v.dictation_once, [&] {
    v.dictation.emplace(std::move(value));
    v.dictation_set.store(true, std::memory_order_release);
    installed = true;
  });
  return installed;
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
  // get() returns a copy, so the rule runs without the lock held. It receives the key untrimmed.
  const auto rule = values().hold_key_rule.get();
  return !rule || rule(key);
}

bool enabled() {
  return values().enabled.load();
}

std::optional<std::string> microphone() {
  return values().microphone.get();
}

bool fn_monitor_running() {
  return values().fn_monitor_running.load();
}

bool has_last() {
  return values().has_last.load();
}

void set_has_last() {
  values().has_last.store(true);
  set_paste_ready(enabled());
}

std::string hold_key() {
  return values().hold_key.get();
}

void set_hold_key(std::string key) {
  values().hold_key.set(std::move(key));
}

void set_enabled(bool on) {
  ShellValues& v = values();
  // exchange returns the previous value, so repeating the current state stops here, and of two
  // simultaneous equal calls only one continues. The flag starts false, so an initial
  // set_enabled(false) does nothing.
  if (v.enabled.exchange(on) == on) return;
  spdlog::info("[DICTATION] switched {}", on ? "on" : "off");
  set_paste_ready(on && v.has_last.load());
  const Dictation* running = dictation();
  if (on) {
    if (running != nullptr) (void)running->prepare(PrepareTrigger::Enabled);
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
  // Trust may still be pending when the monitor is tried next; a later retry_fn_monitor can then
  // start it. Indicator failures above are only logged and do not prevent this step.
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
  // Repeated calls are expected, so a monitor that already runs is no failure and logs nothing.
  if (started.error() == FnError::AlreadyStarted) return;
  spdlog::warn("[DICTATION] Fn monitor not started: {}", fn_error_name(started.error()));
}

void set_choice(Mode mode, Language language) {
  const Dictation* running = dictation();
  if (running == nullptr) return;
  running->choice->set(Choice{language, mode == Mode::Medical});
}

void set_microphone(std::optional<std::string> name) {
  values().microphone.set(std::move(name));
}

void set_organization(std::optional<std::string> id) {
  const Dictation* running = dictation();
  if (running == nullptr) return;
  // A blank id is none; any other is kept exactly as given, its blanks included.
  if (id && trim_unicode(*id).empty()) id.reset();
  // Decided before id is moved away. The new value is stored before the task is asked to prepare;
  // clearing the organization asks for nothing.
  const bool announce = id.has_value();
  running->organization->set(std::move(id));
  if (announce) (void)running->prepare(PrepareTrigger::Organization);
}

DictationStatus status() {
  DictationStatus out;
  out.available = dictation() != nullptr;
  out.fn_monitor_running = fn_monitor_running();
  out.hold_key = hold_key();
  const std::shared_ptr<DictationBridge> bridge = installed_bridge();
  // Without a bridge the permission reads "not_asked" and the accessibility and typing fields keep
  // their defaults.
  if (!bridge) {
    out.microphone = std::string(microphone_permission(0));
    return out;
  }
  out.accessibility = bridge->accessibility_trusted();
  out.typing_blocked = bridge->secure_input();
  std::array<char, 128> buffer{};
  const ssize_t answer = bridge->secure_input_holder(buffer);
  out.typing_blocked_by = holder_name(buffer, answer);
  out.microphone = std::string(microphone_permission(bridge->mic_authorization()));
  return out;
}

} // namespace corvella::dictation
