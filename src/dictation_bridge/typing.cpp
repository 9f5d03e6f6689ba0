#include "dictation_bridge/bridge_state.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <pthread.h>

#include <poll.h>
#include <algorithm>
#include <bit>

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

namespace {

// A key the layout has for a symbol: its code and the modifiers its level takes.
struct LayoutKey {
  KeyCode code = 0;
  unsigned modifiers = 0;
};

// The keyboard's layout as the server has it now: for each symbol reachable plainly, with Shift, with
// the third level's shift (AltGr) or both, the first key that types it; and the keys of those modifiers.
struct Layout {
  std::map<KeySym, LayoutKey> keys;
  KeyCode shift = 0;
  KeyCode level_three = 0;
  unsigned level_three_mask = 0;

  static Layout read(Display* d, const std::array<std::atomic<bool>, 256>& ours) {
    Layout layout;
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb) return layout;
    const auto modifier_key = [&](KeySym sym, unsigned& mask) -> KeyCode {
      for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        if (XkbKeyNumGroups(xkb, code) == 0 || !xkb->map->modmap[code]) continue;
        if (XkbKeySymEntry(xkb, code, 0, 0) == sym) {
          mask = xkb->map->modmap[code];
          return static_cast<KeyCode>(code);
        }
      }
      return 0;
    };
    unsigned shift_mask = 0;
    layout.shift = modifier_key(XK_Shift_L, shift_mask);
    if (!layout.shift || !(shift_mask & ShiftMask)) layout.shift = modifier_key(XK_Shift_R, shift_mask);
    if (!(shift_mask & ShiftMask)) layout.shift = 0;
    layout.level_three = modifier_key(XK_ISO_Level3_Shift, layout.level_three_mask);
    unsigned allowed = 0;
    if (layout.shift) allowed |= ShiftMask;
    if (layout.level_three) allowed |= layout.level_three_mask;
    XkbStateRec state{};
    const int group = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      if (ours[code].load()) continue;
      const int groups = XkbKeyNumGroups(xkb, code);
      if (groups == 0) continue;
      const int g = group < groups ? group : 0;
      XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, g);
      for (int level = 0; level < type->num_levels; ++level) {
        const KeySym sym = XkbKeySymEntry(xkb, code, level, g);
        if (sym == NoSymbol) continue;
        // The fewest modifiers that select this level; none selects the first.
        std::optional<unsigned> mods;
        if (level == 0) mods = 0u;
        for (int e = 0; e < type->map_count && !mods; ++e) {
          const XkbKTMapEntryRec& entry = type->map[e];
          if (entry.active && entry.level == level && (entry.mods.mask & ~allowed) == 0 &&
              entry.mods.mask == (type->mods.mask & entry.mods.mask))
            mods = entry.mods.mask;
        }
        if (!mods) continue;
        auto [it, added] = layout.keys.try_emplace(sym, LayoutKey{static_cast<KeyCode>(code), *mods});
        if (!added && std::popcount(*mods) < std::popcount(it->second.modifiers))
          it->second = LayoutKey{static_cast<KeyCode>(code), *mods};
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return layout;
  }
};

// One key to send: its code, and whether Shift and the third level's shift are held around it.
struct Stroke {
  KeyCode code = 0;
  bool shift = false;
  bool level_three = false;
};

// How long a target that takes no ping is given to read its events after the server has them: before a
// code is used again within a batch, and before the codes go empty.
constexpr auto kSettle = std::chrono::milliseconds(300);
constexpr auto kSettleBeforeRestore = std::chrono::seconds(2);
// How long a target is waited for before a borrowed code is used again or the keymap restored.
constexpr auto kTargetReads = std::chrono::seconds(2);

} // namespace

bool LinuxDictationBridge::State::wait_slot_grab_released() {
  std::unique_lock lock(grab_mutex);
  // A raw press of a grabbed key whose modifiers did not match froze nothing: no core press answers it.
  (void)grab_changed.wait_for(lock, kGrabArrives, [&] { return !slot_grab_active; });
  slot_grab_active = false;
  return true;
}

bool LinuxDictationBridge::State::type_keysyms(const std::vector<KeySym>& syms) {
  // A slot key's press the monitor swallowed holds the keyboard until the monitor lets it go; the keys
  // typed before would go to the monitor's window.
  if (!wait_slot_grab_released()) return false;
  std::lock_guard lock(typing_mutex);
  if (ending) return false;
  if (!typing) {
    typing = open_display();
    if (!typing || !display_usable(typing.get())) {
      typing.reset();
      return false;
    }
    take_x_errors(typing.get(), true);
    // The answers to _NET_WM_PING come to the root window.
    XSelectInput(typing.get(), DefaultRootWindow(typing.get()), SubstructureNotifyMask);
  }
  Display* d = typing.get();
  (void)x_errors_since(d);
  typing_error = 0;
  const HeldModifiers held = HeldModifiers::release(d);
  const bool sent = send_keysyms_locked(syms);
  held.restore(d);
  // A request the server refused (a key code taken meanwhile, say) means keys that did not arrive.
  const bool refused = x_errors_since(d) != 0 || typing_error != 0;
  return !refused && sent;
}

Window LinuxDictationBridge::State::ping_window_locked(Window target) {
  Display* d = typing.get();
  const Window root = DefaultRootWindow(d);
  const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  // The client window that takes pings: the target or one of its ancestors below the root.
  for (Window w = target; w != None && w != root && w != PointerRoot;) {
    Atom* list = nullptr;
    int count = 0;
    bool takes = false;
    if (XGetWMProtocols(d, w, &list, &count)) {
      for (int i = 0; i < count; ++i) takes = takes || list[i] == ping;
      XFree(list);
    }
    if (takes) return silent_to_ping.count(w) ? None : w;
    Window r = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &r, &parent, &children, &n)) break;
    if (children) XFree(children);
    w = parent;
  }
  return None;
}

bool LinuxDictationBridge::State::target_has_read_locked(Window target, std::chrono::milliseconds limit,
                                                         std::chrono::milliseconds settle) {
  Display* d = typing.get();
  // The typing's own errors so far are kept; those of the questions below (a window gone meanwhile)
  // are no keys lost.
  if (const int error = x_errors_since(d)) typing_error = error;
  struct DropErrors {
    Display* d;
    ~DropErrors() { (void)x_errors_since(d); }
  } drop{d};
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  const Window pinged = ping_window_locked(target);
  if (pinged == None) {
    std::this_thread::sleep_for(settle);
    XSync(d, False);
    return true;
  }
  static std::atomic<long> stamp{1};
  const long mine = stamp.fetch_add(1);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = pinged;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = mine;
  event.xclient.data.l[2] = static_cast<long>(pinged);
  XSendEvent(d, pinged, False, NoEventMask, &event);
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    while (XPending(d) > 0) {
      XEvent got;
      XNextEvent(d, &got);
      if (got.type == ClientMessage && got.xclient.message_type == protocols &&
          static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[1] == mine)
        return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // A client that announces pings but leaves ours unanswered is given the settling time from now on.
      silent_to_ping.insert(pinged);
      std::this_thread::sleep_for(settle);
      return true;
    }
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    (void)poll(&fd, 1, static_cast<int>(left.count()));
  }
}

bool LinuxDictationBridge::State::send_keysyms_locked(const std::vector<KeySym>& syms) {
  Display* d = typing.get();
  keymap_changes_last = 0;
  Window target = None;
  int revert = 0;
  XGetInputFocus(d, &target, &revert);
  // Events still unread by another window: this batch must not change their codes' meaning.
  if (!all_read && unread_target != target) {
    if (!target_has_read_locked(unread_target, kTargetReads, kSettle)) return false;
    all_read = true;
  }
  const Layout layout = Layout::read(d, ours);
  std::vector<KeyCode> free_codes = find_spares_locked();

  // The borrowed symbols as they stand.
  std::map<KeySym, Stroke> code_of;
  for (const auto& [code, pair] : borrowed)
    for (int level = 0; level < 2; ++level)
      if (pair[level] != NoSymbol) code_of.emplace(pair[level], Stroke{code, level == 1, false});

  std::vector<Stroke> strokes;
  std::map<KeyCode, std::array<KeySym, 2>> changes;
  // Codes whose symbols a key of this part of the batch uses, or one unread since an earlier batch.
  std::set<KeyCode> in_use;
  if (!all_read)
    for (const auto& [code, pair] : borrowed) in_use.insert(code);

  const auto apply_changes = [&] {
    for (auto run = changes.begin(); run != changes.end();) {
      std::vector<KeySym> columns;
      const KeyCode first = run->first;
      KeyCode next = first;
      for (; run != changes.end() && run->first == next; ++run, ++next) {
        columns.push_back(run->second[0]);
        columns.push_back(run->second[1] != NoSymbol ? run->second[1] : run->second[0]);
      }
      XChangeKeyboardMapping(d, first, 2, columns.data(), static_cast<int>(columns.size() / 2));
      ++keymap_changes_last;
      ++keymap_changes_total;
    }
    changes.clear();
  };
  const auto send = [&] {
    if (strokes.empty()) return true;
    if (!changes.empty()) {
      apply_changes();
      // The target reads its new keymap before the first key that needs it: toolkits that fetch the
      // keymap anew on the change (Qt) would look keys sent right behind it up in the old one.
      if (!target_has_read_locked(target, kTargetReads, kSettle)) return false;
    }
    XSync(d, False);
    const auto key = [&](KeyCode code, bool down) {
      if (!code) return;
      if (!ours[code].load()) note_own_key(code);
      XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    };
    const auto modifier = key;
    for (const Stroke& s : strokes) {
      if (s.shift) modifier(layout.shift, true);
      if (s.level_three) modifier(layout.level_three, true);
      key(s.code, true);
      key(s.code, false);
      if (s.level_three) modifier(layout.level_three, false);
      if (s.shift) modifier(layout.shift, false);
    }
    XSync(d, False);
    strokes.clear();
    all_read = false;
    unread_target = target;
    return true;
  };
  // A free slot for a new symbol: the other level of a code this batch borrows, a free code, else a
  // borrowed code none of whose symbols is still unread.
  const auto free_slot = [&]() -> std::optional<Stroke> {
    for (auto& [code, pair] : changes)
      if (pair[1] == NoSymbol) return Stroke{code, true, false};
    for (KeyCode code : free_codes)
      if (!borrowed.count(code) && !changes.count(code)) return Stroke{code, false, false};
    for (const auto& [code, pair] : borrowed)
      if (!in_use.count(code) && !changes.count(code)) return Stroke{code, false, false};
    return std::nullopt;
  };
  for (KeySym sym : syms) {
    if (auto own = layout.keys.find(sym); own != layout.keys.end()) {
      const unsigned mods = own->second.modifiers;
      strokes.push_back(
          Stroke{own->second.code, (mods & ShiftMask) != 0, layout.level_three && (mods & layout.level_three_mask)});
      continue;
    }
    auto known = code_of.find(sym);
    if (known == code_of.end()) {
      std::optional<Stroke> slot = free_slot();
      if (!slot) {
        // Every spare code carries a key still to be read: send them and wait until the target has read
        // them before any code means something else.
        if (!send() || !target_has_read_locked(target, kTargetReads, kSettle)) return false;
        all_read = true;
        in_use.clear();
        slot = free_slot();
      }
      if (!slot) return false;
      auto& pair = changes.try_emplace(slot->code, std::array<KeySym, 2>{NoSymbol, NoSymbol}).first->second;
      if (!slot->shift) {
        // A whole code taken afresh: its old symbols are gone.
        if (auto old = borrowed.find(slot->code); old != borrowed.end())
          for (KeySym was : old->second) code_of.erase(was);
        pair = {sym, NoSymbol};
      } else {
        pair[1] = sym;
      }
      borrowed[slot->code] = pair;
      ever_borrowed.insert(slot->code);
      ours[slot->code].store(true);
      known = code_of.emplace(sym, *slot).first;
    }
    in_use.insert(known->second.code);
    strokes.push_back(known->second);
  }
  if (!send()) return false;
  // A target that takes no ping is given the longer settling time before its codes go empty.
  unread_pingable = all_read || ping_window_locked(target) != None;
  restore_at = std::chrono::steady_clock::now() + (unread_pingable ? kRestoreAfter : kSettleBeforeRestore);
  restore_wanted.notify_all();
  return true;
}

void LinuxDictationBridge::State::restore_locked() {
  if (!typing || borrowed.empty()) return;
  Display* d = typing.get();
  // The codes go empty only once the target has read the keys sent on them (or has not for a long time).
  if (!all_read) {
    (void)target_has_read_locked(unread_target, kTargetReads, std::chrono::milliseconds(0));
    all_read = true;
  }
  // Neighbouring codes in one change: each change makes every client read the keymap again.
  for (auto run = borrowed.begin(); run != borrowed.end();) {
    const KeyCode first = run->first;
    KeyCode next = first;
    std::vector<KeySym> none;
    for (; run != borrowed.end() && run->first == next; ++run, ++next) {
      none.push_back(NoSymbol);
      none.push_back(NoSymbol);
    }
    XChangeKeyboardMapping(d, first, 2, none.data(), static_cast<int>(none.size() / 2));
    ++keymap_changes_total;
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

int LinuxDictationBridge::keymap_changes_last() const {
  std::lock_guard lock(state_->typing_mutex);
  return state_->keymap_changes_last;
}

int LinuxDictationBridge::keymap_changes_total() const {
  std::lock_guard lock(state_->typing_mutex);
  return state_->keymap_changes_total;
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
