/*
 * Starts and ends the bridge's background threads and settles which key is the hold key. A key
 * name passes usable_keysym before create or set_hold_key uses it. While the monitor runs, a
 * change of key reaches it as byte 1 on stop_pipe and its answer comes back in hold_answer under
 * hold_mutex; the destructor writes byte 0 to the same pipe before it joins the monitor.
 */
#include "dictation_bridge/linux_bridge.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include "dictation_bridge/bridge_state.hpp"

namespace corvella::dictation_bridge {

LinuxDictationBridge::LinuxDictationBridge(unsigned long hold_keysym) : state_(std::make_unique<State>()) {
  // Stored before the threads start. Both threads hold a plain pointer to State, so the destructor
  // has to join them before state_ goes.
  state_->hold_keysym = hold_keysym;
  state_->restorer = std::thread([state = state_.get()] { state->restore_loop(); });
  state_->settler = std::thread([state = state_.get()] { state->settle_loop(); });
}

// Makes the same two checks as usable_keysym, so a change to one belongs in the other.
bool hold_key_usable(const std::string& key) {
  const KeySym sym = XStringToKeysym(key.c_str());
  return sym != NoSymbol && !is_modifier_keysym(sym);
}

std::string_view HoldKeyRefused::reason_text() const {
  switch (reason) {
    case Reason::Unknown:
      return "there is no key of this name";
    case Reason::Modifier:
      return "a modifier key would change the typed text";
    case Reason::NotOnKeyboard:
      return "this keyboard has no such key";
    case Reason::Taken:
      return "another program already uses this key";
  }
  return "there is no key of this name";
}

namespace {

Result<KeySym, HoldKeyRefused> usable_keysym(const std::string& key) {
  const KeySym sym = XStringToKeysym(key.c_str());
  if (sym == NoSymbol) return fail(HoldKeyRefused{key, HoldKeyRefused::Reason::Unknown});
  if (is_modifier_keysym(sym)) return fail(HoldKeyRefused{key, HoldKeyRefused::Reason::Modifier});
  return sym;
}

} // namespace

Result<std::unique_ptr<LinuxDictationBridge>, HoldKeyRefused> LinuxDictationBridge::create(
    const std::string& hold_key) {
  const KeySym sym = TRY(usable_keysym(hold_key));
  return std::unique_ptr<LinuxDictationBridge>(new LinuxDictationBridge(sym));
}

Result<void, HoldKeyRefused> LinuxDictationBridge::set_hold_key(const std::string& key) {
  State& s = *state_;
  const KeySym sym = TRY(usable_keysym(key));
  std::lock_guard lock(s.start_mutex);
  // With no monitor running the key is only stored: whether the keyboard has it, or another
  // program holds it, is not found out here. The old problem concerned the old key, so it is
  // cleared.
  if (!s.monitor_running) {
    s.hold_keysym.store(sym);
    s.hold_problem.reset();
    return {};
  }
  if (sym == s.hold_keysym.load()) return {};
  std::unique_lock answer_lock(s.hold_mutex);
  s.hold_wanted = sym;
  // Cleared before the byte goes out, so the wait below cannot take an earlier request's answer
  // for this one.
  s.hold_answer.reset();
  const char byte = 1;
  if (write(s.stop_pipe[1], &byte, 1) != 1) return fail(HoldKeyRefused{key, HoldKeyRefused::Reason::NotOnKeyboard});
  // The monitor answers at its next turn; a lost connection answers once it is back (the old key stays).
  if (!s.hold_answered.wait_for(answer_lock, std::chrono::seconds(5), [&] { return s.hold_answer.has_value(); }))
    return fail(HoldKeyRefused{key, HoldKeyRefused::Reason::NotOnKeyboard});
  // The outer optional says that an answer came; the inner one holds the reason for a refusal and
  // is empty on success.
  if (*s.hold_answer) return fail(HoldKeyRefused{key, **s.hold_answer});
  return {};
}

std::optional<HoldKeyRefused> LinuxDictationBridge::hold_key_problem() const {
  std::lock_guard lock(state_->start_mutex);
  return state_->hold_problem;
}

LinuxDictationBridge::~LinuxDictationBridge() {
  State& s = *state_;
  if (s.stop_pipe[1] >= 0) {
    const char byte = 0;
    (void)!write(s.stop_pipe[1], &byte, 1);
  }
  if (s.monitor.joinable()) s.monitor.join();
  {
    std::lock_guard lock(s.typing_mutex);
    // Set under typing_mutex, so type_keysyms refuses later batches and restore_loop sees it on
    // waking. The block releases the mutex before the join, because the restorer needs it to
    // return from its wait.
    s.ending = true;
    s.restore_locked();
    s.restore_wanted.notify_all();
  }
  s.restorer.join();
  {
    std::lock_guard lock(s.settle_mutex);
    s.settle_ending = true;
    s.settle_changed.notify_all();
  }
  s.settler.join();
  if (s.typing) take_x_errors(s.typing.get(), false);
  if (s.query) take_x_errors(s.query.get(), false);
  if (s.wake_loop) {
    g_main_loop_quit(s.wake_loop);
    s.wake_thread.join();
    g_main_loop_unref(s.wake_loop);
    g_main_context_unref(s.wake_context);
  }
  for (int fd : s.stop_pipe)
    if (fd >= 0) close(fd);
}

void LinuxDictationBridge::set_callbacks(KeyCallbacks callbacks) {
  std::lock_guard lock(state_->callbacks_mutex);
  state_->callbacks = std::move(callbacks);
}

} // namespace corvella::dictation_bridge
