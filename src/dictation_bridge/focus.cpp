#include "dictation_bridge/bridge_state.hpp"

#include <X11/Xatom.h>
#include <pthread.h>

#include <cstring>

namespace corvella::dictation_bridge {

namespace {

ssize_t copy_out(const std::string& text, std::span<char> buffer, ssize_t too_long) {
  if (text.empty() || text.size() > buffer.size()) return too_long;
  std::memcpy(buffer.data(), text.data(), text.size());
  return static_cast<ssize_t>(text.size());
}

} // namespace

Display* LinuxDictationBridge::State::query_display() {
  if (!query) {
    query = open_display();
    // A window that went away between two questions is no reason to end the process.
    if (query) take_x_errors(query.get(), true);
  }
  return query.get();
}

bool LinuxDictationBridge::accessibility_trusted() {
  std::lock_guard lock(state_->query_mutex);
  Display* d = state_->query_display();
  return d && display_usable(d);
}

std::int32_t LinuxDictationBridge::frontmost_pid() {
  std::lock_guard lock(state_->query_mutex);
  return state_->frontmost_pid_locked();
}

std::int32_t LinuxDictationBridge::State::frontmost_pid_locked() {
  Display* d = query_display();
  if (!d) return dictation::kNoFrontmost;
  const Window root = DefaultRootWindow(d);
  const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  const auto active = cardinal_property(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
  Window window = active.value_or(None);
  if (window == None) {
    // No window manager: the focus window's top level.
    int revert = 0;
    XGetInputFocus(d, &window, &revert);
    if (window == None || window == PointerRoot) return dictation::kNoFrontmost;
    while (true) {
      Window root_return = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, window, &root_return, &parent, &children, &count)) return dictation::kNoFrontmost;
      if (children) XFree(children);
      if (parent == root_return || parent == None) break;
      window = parent;
    }
  }
  const auto pid = cardinal_property(d, window, wm_pid, XA_CARDINAL);
  return pid ? static_cast<std::int32_t>(*pid) : dictation::kNoFrontmost;
}

std::optional<FocusedElement> LinuxDictationBridge::State::focused_locked(bool settled) {
  // Only the application in front is asked: another one that is busy or stopped would hold every query
  // up for the whole time limit.
  const std::int32_t frontmost = frontmost_pid_locked();
  if (frontmost == dictation::kNoFrontmost) return std::nullopt;
  if (!atspi) atspi = std::make_unique<AtspiClient>(std::chrono::milliseconds(kAtspiTimeoutMs));
  if (auto found = atspi->focused_in(frontmost)) {
    last_focus = LastFocus{frontmost, *found};
    return found;
  }
  if (settled) {
    last_focus.reset();
    return std::nullopt;
  }
  // Under the hold key's grab the application shows no focus: the element it showed once the person's
  // input had last settled, as it answers now.
  if (!last_focus || last_focus->pid != frontmost) return std::nullopt;
  return atspi->describe(last_focus->element.object, last_focus->element.application);
}

void LinuxDictationBridge::State::settle_loop() {
  pthread_setname_np(pthread_self(), "dictation-focus");
  std::unique_lock lock(settle_mutex);
  while (!settle_ending) {
    if (!settle_at) {
      settle_changed.wait(lock);
      continue;
    }
    const auto at = *settle_at;
    if (settle_changed.wait_until(lock, at) != std::cv_status::timeout || settle_at != at) continue;
    settle_at.reset();
    lock.unlock();
    {
      std::lock_guard query_lock(query_mutex);
      if (!keyboard_ours.load()) (void)focused_locked(true);
    }
    lock.lock();
  }
}

bool LinuxDictationBridge::secure_input() {
  if (state_->keyboard_held_elsewhere()) return true;
  std::lock_guard lock(state_->query_mutex);
  const auto focused = state_->focused_locked();
  return focused && is_secret_field(*focused);
}

ssize_t LinuxDictationBridge::secure_input_holder(std::span<char> buffer) {
  // The holder's name, when the focused element is a field for a secret.
  std::optional<std::string> holder;
  {
    std::lock_guard lock(state_->query_mutex);
    const auto focused = state_->focused_locked();
    if (focused && is_secret_field(*focused)) holder = state_->atspi->name(focused->application).value_or("");
  }
  if (!holder) return 0;
  return copy_out(*holder, buffer, dictation::kHolderUnknown);
}

ssize_t LinuxDictationBridge::focused_role(std::span<char> buffer) {
  if (!accessibility_trusted()) return dictation::kRoleUntrusted;
  std::string label;
  {
    std::lock_guard lock(state_->query_mutex);
    const auto focused = state_->focused_locked();
    // No application has a focused element it exposes.
    if (!focused)
      label = "none:app:0";
    else if (focused->role_name.empty())
      label = "none:role";
    else
      label = focused->role_name;
  }
  // AT-SPI role names are words with spaces ("password text"); the label keeps them as one token.
  std::replace(label.begin(), label.end(), ' ', '-');
  return copy_out(label, buffer, dictation::kRoleTooLong);
}

std::uint32_t LinuxDictationBridge::char_before_cursor() {
  if (!accessibility_trusted()) return dictation::kCharUnknown;
  std::uint32_t answer = dictation::kCharUnknown;
  {
    std::lock_guard lock(state_->query_mutex);
    answer = state_->char_before_cursor_locked();
  }
  if (answer != dictation::kCharUnknown) return answer;
  // The application does not say (no accessibility support, or not switched on): the program's own
  // last character, while the keyboard focus is where it typed it and nobody has typed or clicked since.
  std::optional<std::pair<Window, char32_t>> last;
  {
    std::lock_guard lock(state_->typed_mutex);
    last = state_->typed_last;
  }
  if (!last) return answer;
  std::lock_guard lock(state_->query_mutex);
  Display* d = state_->query_display();
  if (!d) return answer;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus == last->first ? static_cast<std::uint32_t>(last->second) : answer;
}

std::uint32_t LinuxDictationBridge::State::char_before_cursor_locked() {
  const auto focused = focused_locked();
  if (!focused) return dictation::kCharUnknown;
  const auto caret = atspi->caret_offset(focused->object);
  if (!caret) return dictation::kCharUnknown;
  if (*caret <= 0) return dictation::kCursorAtStart;
  const auto before = atspi->text(focused->object, *caret - 1, *caret);
  if (!before) return dictation::kCharUnknown;
  const auto decoded = scalars(*before);
  return decoded.empty() ? dictation::kCharUnknown : decoded.back();
}

std::int32_t LinuxDictationBridge::mic_authorization() {
  // PulseAudio asks nobody: a client may always open a source.
  return dictation::kMicAllowed;
}

void LinuxDictationBridge::request_mic() {}

} // namespace corvella::dictation_bridge
