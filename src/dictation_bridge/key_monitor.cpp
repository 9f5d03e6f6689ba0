#include "dictation_bridge/bridge_state.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dictation/keys/key_monitor.hpp"

namespace corvella::dictation_bridge {

namespace {

constexpr std::uint16_t kOtherKeyBase = 0x200;
// The slot keys with synchronous grabs, in the order of State::slot_grabbed.
constexpr std::array<std::uint16_t, 3> kSlotKeys = {dictation::kKeySpace, dictation::kKeyEscape, dictation::kKeyV};

} // namespace

std::int32_t LinuxDictationBridge::start_fn_monitor() {
  State& s = *state_;
  std::lock_guard lock(s.start_mutex);
  if (s.monitor_running) return dictation::kMonitorStarted;
  DisplayPtr display = open_display();
  int xi_opcode = 0;
  if (!display || !display_usable(display.get(), &xi_opcode)) return dictation::kMonitorNotTrusted;
  const auto name = [&] {
    const char* text = XKeysymToString(s.hold_keysym.load());
    return std::string(text ? text : "");
  };
  if (XKeysymToKeycode(display.get(), s.hold_keysym.load()) == 0) {
    s.hold_problem = HoldKeyRefused{name(), HoldKeyRefused::Reason::NotOnKeyboard};
    return dictation::kMonitorRefused;
  }
  // The selections and the hold key's grab are in force at the server before this answers, so that a
  // press right after the start is seen.
  if (const auto refused = s.prepare_monitor(display.get())) {
    take_x_errors(display.get(), false);
    s.hold_problem = HoldKeyRefused{name(), *refused};
    return dictation::kMonitorRefused;
  }
  s.hold_problem.reset();
  if (pipe(s.stop_pipe) != 0) return dictation::kMonitorRefused;
  s.monitor =
      std::thread([&s, d = std::move(display), xi_opcode]() mutable { s.run_monitor(std::move(d), xi_opcode); });
  s.monitor_running = true;
  return dictation::kMonitorStarted;
}

namespace {

// The lock modifiers a grab must cover so that Caps Lock or Num Lock do not defeat it.
constexpr std::array<unsigned, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Grabs the hold key in every lock variant; false, with nothing of it grabbed, when another client holds
// a grab of it (the desktop's screenshot key, say): the server refuses ours with BadAccess.
bool grab_hold_key(Display* d, KeyCode code) {
  const Window root = DefaultRootWindow(d);
  (void)x_errors_since(d);
  // Synchronous: after each event under the grab the keyboard waits for our word, so a following key can be
  // swallowed or handed on as if there were no grab (see the monitor's loop).
  for (unsigned variant : kLockVariants) XGrabKey(d, code, variant, root, False, GrabModeAsync, GrabModeSync);
  if (x_errors_since(d) == 0) return true;
  for (unsigned variant : kLockVariants) XUngrabKey(d, code, variant, root);
  XSync(d, False);
  (void)x_errors_since(d);
  return false;
}

enum class ModifierRole { Plain, Shift, Control, Option, Command };

ModifierRole role_of(KeySym sym) {
  switch (sym) {
    case XK_Shift_L:
    case XK_Shift_R:
      return ModifierRole::Shift;
    case XK_Control_L:
    case XK_Control_R:
      return ModifierRole::Control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return ModifierRole::Option;
    case XK_Super_L:
    case XK_Super_R:
      return ModifierRole::Command;
    default:
      return ModifierRole::Plain;
  }
}

std::uint16_t slot_code_of(KeySym sym, KeyCode code) {
  switch (sym) {
    case XK_space:
      return dictation::kKeySpace;
    case XK_Escape:
      return dictation::kKeyEscape;
    case XK_v:
    case XK_V:
      return dictation::kKeyV;
    default:
      return static_cast<std::uint16_t>(kOtherKeyBase + code);
  }
}

} // namespace

std::optional<HoldKeyRefused::Reason> LinuxDictationBridge::State::prepare_monitor(Display* d) {
  const Window root = DefaultRootWindow(d);
  const KeyCode hold = XKeysymToKeycode(d, hold_keysym.load());
  take_x_errors(d, true);
  {
    // Raw events arrive whatever grab is active, ours included.
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XISetMask(bits.data(), XI_RawButtonPress);
    XISetMask(bits.data(), XI_RawButtonRelease);
    XISelectEvents(d, root, &mask, 1);
  }
  if (!grab_hold_key(d, hold)) return HoldKeyRefused::Reason::Taken;
  XKeyboardControl control{};
  control.key = hold;
  control.auto_repeat_mode = AutoRepeatModeOff;
  XChangeKeyboardControl(d, KBKey | KBAutoRepeatMode, &control);
  XSync(d, False);
  return std::nullopt;
}

std::optional<HoldKeyRefused::Reason> LinuxDictationBridge::State::switch_hold(Display* d, KeyCode& hold, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return HoldKeyRefused::Reason::NotOnKeyboard;
  if (code != hold) {
    if (!grab_hold_key(d, code)) return HoldKeyRefused::Reason::Taken;
    const Window root = DefaultRootWindow(d);
    for (unsigned variant : kLockVariants) XUngrabKey(d, hold, variant, root);
    XKeyboardControl control{};
    control.key = hold;
    control.auto_repeat_mode = AutoRepeatModeDefault;
    XChangeKeyboardControl(d, KBKey | KBAutoRepeatMode, &control);
    control.key = code;
    control.auto_repeat_mode = AutoRepeatModeOff;
    XChangeKeyboardControl(d, KBKey | KBAutoRepeatMode, &control);
    XSync(d, False);
    hold = code;
  }
  hold_keysym.store(sym);
  return std::nullopt;
}

namespace {

// Without it a lost X connection ends the whole process; the monitor connects again instead.
void note_connection_lost(Display*, void* lost) {
  static_cast<std::atomic<bool>*>(lost)->store(true);
}

// Xlib's I/O error handler is one for the process and its default ends the process. The monitor's
// connection may return from it (its exit handler above notes the loss); every other connection keeps
// the handler that was installed before (GDK's, or Xlib's own).
struct IoErrorRoute {
  std::mutex mutex;
  std::set<Display*> surviving;
  XIOErrorHandler previous = nullptr;
};

IoErrorRoute& io_error_route() {
  static IoErrorRoute route;
  return route;
}

int route_io_error(Display* display) {
  IoErrorRoute& route = io_error_route();
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(route.mutex);
    if (route.surviving.count(display)) return 0;
    previous = route.previous;
  }
  return previous ? previous(display) : 0;
}

void survive_io_errors(Display* display, bool survive) {
  IoErrorRoute& route = io_error_route();
  std::lock_guard lock(route.mutex);
  if (survive) {
    XIOErrorHandler current = XSetIOErrorHandler(route_io_error);
    if (current != route_io_error) route.previous = current;
    route.surviving.insert(display);
  } else {
    route.surviving.erase(display);
  }
}

// The flags of the keys down now, for the monitor's revival on a new connection.
std::uint64_t flags_from_keymap(Display* d, KeySym hold_keysym) {
  std::array<char, 32> keys{};
  XQueryKeymap(d, keys.data());
  std::uint64_t flags = 0;
  for (int code = 8; code < 256; ++code) {
    if (!(keys[code / 8] & (1 << (code % 8)))) continue;
    const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0);
    if (sym == hold_keysym) flags |= dictation::kFlagFn;
    switch (role_of(sym)) {
      case ModifierRole::Shift:
        flags |= dictation::kFlagShift;
        break;
      case ModifierRole::Control:
        flags |= dictation::kFlagControl;
        break;
      case ModifierRole::Option:
        flags |= dictation::kFlagOption;
        break;
      case ModifierRole::Command:
        flags |= dictation::kFlagCommand;
        break;
      case ModifierRole::Plain:
        break;
    }
  }
  return flags;
}

} // namespace

void LinuxDictationBridge::State::run_monitor(DisplayPtr owned, int xi_opcode) {
  pthread_setname_np(pthread_self(), "dictation-x11");
  std::atomic<bool> lost{false};
  while (true) {
    XSetIOErrorExitHandler(owned.get(), note_connection_lost, &lost);
    survive_io_errors(owned.get(), true);
    const bool stopped = serve(owned.get(), xi_opcode, lost);
    survive_io_errors(owned.get(), false);
    take_x_errors(owned.get(), false);
    if (stopped) return;
    // The server went away: its grabs went with it. Try again every second until stopped.
    for (std::atomic<bool>& flag : grabbed) flag.store(false);
    for (std::atomic<bool>& flag : slot_grabbed) flag.store(false);
    owned.reset();
    while (!owned) {
      pollfd stop{stop_pipe[0], POLLIN, 0};
      if (poll(&stop, 1, 1000) > 0) {
        char byte = 0;
        if (read(stop_pipe[0], &byte, 1) != 1 || byte == 0) return;
        // A new hold key while the server is away: the new connection grabs it.
        std::lock_guard lock(hold_mutex);
        if (hold_wanted) hold_keysym.store(*std::exchange(hold_wanted, std::nullopt));
        hold_answer.emplace(std::nullopt);
        hold_answered.notify_all();
        continue;
      }
      DisplayPtr again = open_display();
      if (again && display_usable(again.get(), &xi_opcode) && XKeysymToKeycode(again.get(), hold_keysym.load()) != 0)
        owned = std::move(again);
    }
    lost.store(false);
    (void)prepare_monitor(owned.get());
    // Key releases may have been lost with the old connection.
    const KeyCallbacks tap = current_callbacks();
    if (tap.tap_revived) tap.tap_revived(flags_from_keymap(owned.get(), hold_keysym.load()));
  }
}

bool LinuxDictationBridge::State::serve(Display* d, int xi_opcode, const std::atomic<bool>& lost) {
  // A new connection: the keys are as they are now, the hold key up until its press comes.
  {
    std::lock_guard lock(grab_mutex);
    hold_raw_down.store(false);
  }
  set_keyboard_ours(false);
  const Window root = DefaultRootWindow(d);
  KeyCode hold = XKeysymToKeycode(d, hold_keysym.load());

  XKeyboardControl control{};
  control.key = hold;
  // Each slot key: its key code, the modifiers of its grab, whether it is grabbed.
  struct SlotGrab {
    std::uint16_t slot;
    KeyCode code;
    unsigned modifiers;
    bool on = false;
  };
  std::array<SlotGrab, 3> slots = {SlotGrab{dictation::kKeySpace, XKeysymToKeycode(d, XK_space), 0},
                                   SlotGrab{dictation::kKeyEscape, XKeysymToKeycode(d, XK_Escape), 0},
                                   SlotGrab{dictation::kKeyV, XKeysymToKeycode(d, XK_v), ControlMask | Mod4Mask}};
  const auto update_grabs = [&] {
    const dictation::MonitorView view = dictation::monitor_view();
    bool changed = false;
    for (SlotGrab& grab : slots) {
      const bool want =
          grab.code != 0 &&
          ((grab.slot == dictation::kKeySpace && view.phase == dictation::KeyPhase::Held) ||
           (grab.slot == dictation::kKeyEscape && view.phase == dictation::KeyPhase::HandsFree) ||
           (grab.slot == dictation::kKeyV && view.paste_ready && view.phase == dictation::KeyPhase::Idle));
      if (want == grab.on) continue;
      for (unsigned variant : kLockVariants) {
        if (want)
          XGrabKey(d, grab.code, grab.modifiers | variant, root, False, GrabModeAsync, GrabModeSync);
        else
          XUngrabKey(d, grab.code, grab.modifiers | variant, root);
      }
      grab.on = want;
      changed = true;
    }
    if (changed) {
      XSync(d, False);
      for (size_t i = 0; i < slots.size(); ++i) {
        grabbed[slots[i].code].store(slots[i].on);
        slot_grabbed[i].store(slots[i].on);
      }
    }
  };

  std::set<KeyCode> down;
  std::map<ModifierRole, int> modifiers_down;
  bool hold_down = false;
  std::uint64_t flags = 0;
  std::map<KeyCode, bool> pending; // the decision of a raw press whose grabbed press is still frozen
  bool hold_grabbed = false;       // the hold key's grab is in force: the keyboard is ours until it goes up

  const auto current_flags = [&] {
    std::uint64_t f = hold_down ? dictation::kFlagFn : 0;
    if (modifiers_down[ModifierRole::Shift] > 0) f |= dictation::kFlagShift;
    if (modifiers_down[ModifierRole::Control] > 0) f |= dictation::kFlagControl;
    if (modifiers_down[ModifierRole::Option] > 0) f |= dictation::kFlagOption;
    if (modifiers_down[ModifierRole::Command] > 0) f |= dictation::kFlagCommand;
    return f;
  };

  // The spare key codes as the keymap has them now; again after every keymap change.
  const auto read_spares = [&] {
    int min_code = 0, max_code = 0, per = 0;
    XDisplayKeycodes(d, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    if (!map) return;
    for (int code = min_code; code <= max_code; ++code) {
      bool empty = true;
      for (int k = 0; k < per; ++k) empty = empty && map[(code - min_code) * per + k] == NoSymbol;
      empty_code[code].store(empty);
    }
    XFree(map);
  };
  read_spares();

  // One key going down or up, as seen by the raw events, or by the core events under the hold key's grab
  // (the server hands no raw events on while a core grab is in force). Answers whether a press is swallowed.
  const auto handle_key = [&](KeyCode code, int source, bool press) -> bool {
    if (empty_code[code].load() || ours[code].load()) return false;
    const KeyCallbacks tap = current_callbacks();
    const KeySym sym = XkbKeycodeToKeysym(d, code, 0, 0);
    const ModifierRole role = role_of(sym);
    if (code == hold || role != ModifierRole::Plain) {
      if (code == hold) {
        hold_down = press;
        {
          std::lock_guard lock(grab_mutex);
          hold_raw_down.store(press);
        }
        grab_changed.notify_all();
      } else {
        int& count = modifiers_down[role];
        const bool was = down.count(code) > 0;
        if (press && !was) ++count;
        if (!press && was) count = std::max(0, count - 1);
      }
      if (press)
        down.insert(code);
      else
        down.erase(code);
      const std::uint64_t now = current_flags();
      if (now != flags) {
        flags = now;
        if (tap.flags) tap.flags(flags);
      }
      return false;
    }
    const std::uint16_t slot_code = slot_code_of(sym, code);
    if (press) {
      const bool repeat = down.count(code) > 0;
      down.insert(code);
      const bool swallow = tap.key_down ? tap.key_down(slot_code, repeat, -1, source, 0) : false;
      if (!swallow) forget_typed();
      return swallow;
    }
    down.erase(code);
    if (tap.key_up) (void)tap.key_up(slot_code);
    return false;
  };
  const auto forget_own_core = [&] {
    for (std::atomic<int>& count : own_core) count.store(0);
  };
  for (std::atomic<int>& count : own_raw) count.store(0);
  forget_own_core();
  const auto handle_raw = [&](XIRawEvent* raw, bool press) {
    const auto code = static_cast<KeyCode>(raw->detail);
    // The program's own typing on a key of the layout.
    if (take_own(own_raw[code])) return;
    // A grabbed key's press freezes the keyboard until its core press below is answered.
    if (press && grabbed[code].load() && !hold_grabbed) {
      std::lock_guard lock(grab_mutex);
      slot_grab_active = true;
    }
    const bool swallow = handle_key(code, raw->sourceid, press);
    if (press && grabbed[code].load()) pending[code] = swallow;
    if (!press && grabbed[code].load()) {
      {
        std::lock_guard lock(grab_mutex);
        slot_grab_active = false;
      }
      grab_changed.notify_all();
    }
    // The person's key may have moved the focus.
    if (!press && !ours[code].load()) note_person_input();
  };

  const int x_fd = ConnectionNumber(d);
  while (true) {
    while (!lost.load() && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == GenericEvent && event.xcookie.extension == xi_opcode && XGetEventData(d, &event.xcookie)) {
        auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
        const KeyCallbacks tap = current_callbacks();
        switch (event.xcookie.evtype) {
          case XI_RawKeyPress:
            handle_raw(raw, true);
            break;
          case XI_RawKeyRelease:
            handle_raw(raw, false);
            break;
          case XI_RawButtonPress:
          case XI_RawButtonRelease:
            if (event.xcookie.evtype == XI_RawButtonPress) forget_typed();
            if (event.xcookie.evtype == XI_RawButtonRelease) note_person_input();
            if (raw->detail == 1) {
              if (event.xcookie.evtype == XI_RawButtonPress) {
                Window r = 0, child = 0;
                int rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned mask = 0;
                XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &mask);
                const double scale = desktop_scale(d);
                if (tap.mouse_down) (void)tap.mouse_down(rx / scale, ry / scale);
              } else if (tap.mouse_up) {
                (void)tap.mouse_up();
              }
            }
            break;
          default:
            break;
        }
        XFreeEventData(d, &event.xcookie);
      } else if (event.type == KeyPress) {
        const auto code = static_cast<KeyCode>(event.xkey.keycode);
        if (code == hold) {
          // The grab keeps the hold key's press, and its release, from the focused application: the
          // keyboard stays ours, waiting after each event, until the hold key goes up.
          hold_grabbed = true;
          XAllowEvents(d, SyncKeyboard, event.xkey.time);
        } else if (hold_grabbed) {
          // A key under the hold key's grab: swallowed, or handed on as if there were no grab, which lets
          // the grab go (the keys that follow, and the hold key's release, then go where they would have).
          // The program's own typing is handed on.
          const bool swallow = !take_own(own_core[code]) && handle_key(code, -1, true);
          pending.erase(code);
          if (!swallow) {
            hold_grabbed = false;
            forget_own_core();
          }
          XAllowEvents(d, swallow ? SyncKeyboard : ReplayKeyboard, event.xkey.time);
        } else {
          const auto decision = pending.find(code);
          const bool swallow = decision != pending.end() && decision->second;
          if (decision != pending.end()) pending.erase(decision);
          XAllowEvents(d, swallow ? AsyncKeyboard : ReplayKeyboard, event.xkey.time);
          // A swallowed press would keep the keyboard ours until the key goes up: the text typed for it
          // (paste last while the person still holds the keys) and the key's release go where they
          // would without the grab.
          if (swallow) XUngrabKeyboard(d, event.xkey.time);
          XSync(d, False);
          {
            std::lock_guard lock(grab_mutex);
            slot_grab_active = false;
          }
          grab_changed.notify_all();
        }
        XFlush(d);
      } else if (event.type == KeyRelease && hold_grabbed) {
        // Under the hold key's grab: its own release ends the grab unseen; a swallowed key's release is kept.
        const auto code = static_cast<KeyCode>(event.xkey.keycode);
        if (!take_own(own_core[code])) (void)handle_key(code, -1, false);
        if (code == hold) {
          hold_grabbed = false;
          forget_own_core();
        }
        XAllowEvents(d, code == hold ? AsyncKeyboard : SyncKeyboard, event.xkey.time);
        XFlush(d);
      } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        read_spares();
      }
      update_grabs();
      if (keyboard_ours.load() != hold_grabbed) set_keyboard_ours(hold_grabbed);
    }
    if (lost.load()) return false;
    std::array<pollfd, 2> fds = {pollfd{x_fd, POLLIN, 0}, pollfd{stop_pipe[0], POLLIN, 0}};
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents) {
      char byte = 0;
      if (read(stop_pipe[0], &byte, 1) != 1 || byte == 0) break;
      // A new hold key: from now on it is the fn flag, and a hold of the old one is over.
      std::optional<KeySym> wanted;
      {
        std::lock_guard lock(hold_mutex);
        wanted = std::exchange(hold_wanted, std::nullopt);
      }
      if (!wanted) continue;
      const auto refused = switch_hold(d, hold, *wanted);
      if (!refused) {
        down.erase(hold);
        hold_grabbed = false;
        if (hold_down) {
          hold_down = false;
          flags = current_flags();
          const KeyCallbacks tap = current_callbacks();
          if (tap.flags) tap.flags(flags);
        }
      }
      std::lock_guard lock(hold_mutex);
      hold_answer.emplace(refused);
      hold_answered.notify_all();
      continue;
    }
    // A hang-up is read (and noticed by Xlib) by the next XPending.
  }
  control.key = hold;
  control.auto_repeat_mode = AutoRepeatModeDefault;
  XChangeKeyboardControl(d, KBKey | KBAutoRepeatMode, &control);
  XSync(d, False);
  return true;
}

bool LinuxDictationBridge::grab_in_force(std::uint16_t key_code) const {
  for (size_t i = 0; i < kSlotKeys.size(); ++i)
    if (kSlotKeys[i] == key_code) return state_->slot_grabbed[i].load();
  return false;
}

} // namespace corvella::dictation_bridge
