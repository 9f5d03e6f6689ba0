#include "dictation_bridge/bridge_state.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <pthread.h>

#include <algorithm>

namespace corvella::dictation_bridge {

namespace {

// Borrowed key codes stay mapped this long after the last typing, so that every client has read the
// keymap for the keys it received before the codes go empty again.
constexpr auto kRestoreAfter = std::chrono::milliseconds(400);

// The keysym that types one scalar.
KeySym keysym_of(char32_t c) {
  if (c == '\n' || c == '\r') return XK_Return;
  if (c == '\t') return XK_Tab;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x1000000 | c;
}

} // namespace

std::vector<KeyCode> LinuxDictationBridge::State::find_spares_locked() {
  Display* d = typing.get();
  int min_code = 0, max_code = 0, per = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
  std::vector<KeyCode> codes;
  if (!map) return codes;
  for (int code = min_code; code <= max_code; ++code) {
    bool empty = true;
    for (int k = 0; k < per; ++k) empty = empty && map[(code - min_code) * per + k] == NoSymbol;
    // A key code that gained symbols since is no longer free to borrow.
    if (empty || borrowed.count(static_cast<KeyCode>(code)) > 0) codes.push_back(static_cast<KeyCode>(code));
  }
  XFree(map);
  return codes;
}

namespace {

// Whether a keyboard other than XTest's own (the person's) holds the key down now. The program's
// releases of held modifiers go through XTest's device, so a key the person still holds shows here.
bool down_on_a_real_keyboard(Display* d, KeyCode code) {
  int count = 0;
  XDeviceInfo* devices = XListInputDevices(d, &count);
  bool down = false;
  for (int i = 0; devices && i < count && !down; ++i) {
    if (devices[i].use != IsXExtensionKeyboard || !devices[i].name) continue;
    if (std::string_view(devices[i].name).find("XTEST") != std::string_view::npos) continue;
    XDevice* device = XOpenDevice(d, devices[i].id);
    if (!device) continue;
    if (XDeviceState* state = XQueryDeviceState(d, device)) {
      auto* item = reinterpret_cast<XInputClass*>(state->data);
      for (int k = 0; k < state->num_classes; ++k) {
        if (item->c_class == KeyClass) {
          const auto* keys = reinterpret_cast<XKeyState*>(item);
          down = down || (code < keys->num_keys && (keys->keys[code / 8] & (1 << (code % 8))));
        }
        item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
      }
      XFreeDeviceState(state);
    }
    XCloseDevice(d, device);
  }
  if (devices) XFreeDeviceList(devices);
  return down;
}

} // namespace

// The modifier keys held and Caps Lock, let go of for the program's own key events: with them the text
// would arrive as shortcuts (Ctrl, Alt, Super: a paste typed while its keys are still down) or in capitals.
struct LinuxDictationBridge::State::HeldModifiers {
  std::vector<KeyCode> keys;
  bool caps_lock = false;

  static HeldModifiers release(Display* d) {
    HeldModifiers held;
    std::array<char, 32> down{};
    XQueryKeymap(d, down.data());
    if (XModifierKeymap* map = XGetModifierMapping(d)) {
      for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code == 0 || !(down[code / 8] & (1 << (code % 8)))) continue;
        if (std::find(held.keys.begin(), held.keys.end(), code) == held.keys.end()) held.keys.push_back(code);
      }
      XFreeModifiermap(map);
    }
    XkbStateRec state{};
    if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) held.caps_lock = (state.locked_mods & LockMask) != 0;
    for (KeyCode code : held.keys) XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (held.caps_lock) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
    if (!held.keys.empty() || held.caps_lock) XSync(d, False);
    return held;
  }

  // As they were: Caps Lock on again, and each key down again that the person still holds (a key let go
  // meanwhile stays up).
  void restore(Display* d) const {
    if (caps_lock) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    for (KeyCode code : keys)
      if (down_on_a_real_keyboard(d, code)) XTestFakeKeyEvent(d, code, True, CurrentTime);
    if (!keys.empty() || caps_lock) XSync(d, False);
  }
};

bool LinuxDictationBridge::State::type_keysyms(const std::vector<KeySym>& syms) {
  std::lock_guard lock(typing_mutex);
  if (ending) return false;
  if (!typing) {
    typing = open_display();
    if (!typing || !display_usable(typing.get())) {
      typing.reset();
      return false;
    }
    take_x_errors(typing.get(), true);
  }
  Display* d = typing.get();
  (void)x_errors_since(d);
  const HeldModifiers held = HeldModifiers::release(d);
  const bool sent = send_keysyms_locked(syms);
  held.restore(d);
  // A request the server refused (a key code taken meanwhile, say) means keys that did not arrive.
  return x_errors_since(d) == 0 && sent;
}

bool LinuxDictationBridge::State::send_keysyms_locked(const std::vector<KeySym>& syms) {
  Display* d = typing.get();
  std::vector<KeyCode> free_codes = find_spares_locked();
  // Key codes of this batch that must keep their symbol until its keys are sent.
  std::set<KeyCode> in_use;
  std::map<KeySym, KeyCode> code_of;
  for (const auto& [code, sym] : borrowed) code_of[sym] = code;

  std::vector<KeyCode> batch;
  // New symbols of this part of the batch, changed at the server in runs of neighbouring key codes:
  // every keymap change makes each client read the keymap again, so fewer changes type faster.
  std::map<KeyCode, KeySym> changes;
  const auto apply_changes = [&] {
    for (auto run = changes.begin(); run != changes.end();) {
      std::vector<KeySym> columns;
      const KeyCode first = run->first;
      KeyCode next = first;
      for (; run != changes.end() && run->first == next; ++run, ++next) {
        columns.push_back(run->second);
        columns.push_back(run->second);
      }
      XChangeKeyboardMapping(d, first, 2, columns.data(), static_cast<int>(columns.size() / 2));
    }
    changes.clear();
  };
  const auto flush = [&] {
    if (batch.empty()) return;
    apply_changes();
    for (KeyCode code : batch) {
      XTestFakeKeyEvent(d, code, True, CurrentTime);
      XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    XSync(d, False);
    batch.clear();
    in_use.clear();
  };
  for (KeySym sym : syms) {
    auto known = code_of.find(sym);
    if (known == code_of.end()) {
      // A free code, else one borrowed earlier that this part of the batch does not use.
      std::optional<KeyCode> chosen;
      for (KeyCode code : free_codes) {
        if (!borrowed.count(code)) {
          chosen = code;
          break;
        }
      }
      if (!chosen) {
        for (const auto& [code, old] : borrowed) {
          if (!in_use.count(code)) {
            chosen = code;
            break;
          }
        }
      }
      if (!chosen) {
        // Every borrowed code carries a key still to be sent: send them, give clients a moment to read
        // the keymap for them, then map again.
        flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        chosen = borrowed.begin()->first;
      }
      if (!chosen) return false;
      if (auto old = borrowed.find(*chosen); old != borrowed.end()) code_of.erase(old->second);
      changes[*chosen] = sym;
      borrowed[*chosen] = sym;
      ever_borrowed.insert(*chosen);
      code_of[sym] = *chosen;
      ours[*chosen].store(true);
      known = code_of.find(sym);
    }
    in_use.insert(known->second);
    batch.push_back(known->second);
  }
  flush();
  restore_at = std::chrono::steady_clock::now() + kRestoreAfter;
  restore_wanted.notify_all();
  return true;
}

void LinuxDictationBridge::State::restore_locked() {
  if (!typing || borrowed.empty()) return;
  Display* d = typing.get();
  for (const auto& [code, sym] : borrowed) {
    std::array<KeySym, 2> none = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(d, code, 2, none.data(), 1);
  }
  XSync(d, False);
  for (const auto& [code, sym] : borrowed) ours[code].store(false);
  borrowed.clear();
}

void LinuxDictationBridge::State::restore_loop() {
  pthread_setname_np(pthread_self(), "dictation-keymap");
  std::unique_lock lock(typing_mutex);
  while (!ending) {
    if (borrowed.empty()) {
      restore_wanted.wait(lock);
      continue;
    }
    if (restore_wanted.wait_until(lock, restore_at) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= restore_at)
      restore_locked();
  }
}

bool LinuxDictationBridge::type_text(std::string_view text) {
  const std::vector<char32_t> typed = scalars(text);
  std::vector<KeySym> syms;
  for (char32_t c : typed) syms.push_back(keysym_of(c));
  if (syms.empty()) return true;
  const bool sent = state_->type_keysyms(syms);
  std::optional<std::pair<Window, char32_t>> last;
  if (sent) {
    std::lock_guard lock(state_->query_mutex);
    if (Display* d = state_->query_display()) {
      Window focus = None;
      int revert = 0;
      XGetInputFocus(d, &focus, &revert);
      if (focus != None && focus != PointerRoot) last = std::pair(focus, typed.back());
    }
  }
  std::lock_guard lock(state_->typed_mutex);
  state_->typed_last = last;
  return sent;
}

void LinuxDictationBridge::send_backspaces(std::int32_t count) {
  if (count <= 0) return;
  state_->forget_typed();
  state_->type_keysyms(std::vector<KeySym>(static_cast<size_t>(count), XK_BackSpace));
}

bool LinuxDictationBridge::keymap_restored() const {
  std::lock_guard lock(state_->typing_mutex);
  if (!state_->borrowed.empty()) return false;
  if (!state_->typing) return true;
  // Confirm at the server: every key code borrowed before is empty again.
  Display* d = state_->typing.get();
  for (KeyCode code : state_->ever_borrowed) {
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d, code, 1, &per);
    bool empty = true;
    for (int k = 0; map && k < per; ++k) empty = empty && map[k] == NoSymbol;
    if (map) XFree(map);
    if (!empty) return false;
  }
  return true;
}

} // namespace corvella::dictation_bridge
