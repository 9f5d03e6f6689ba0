#include "dictation_bridge/linux_bridge.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gio/gio.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "dictation/keys/key_monitor.hpp"
#include "dictation_bridge/atspi_client.hpp"

namespace corvella::dictation_bridge {

using dictation::KeyCallbacks;

namespace {

constexpr std::uint16_t kOtherKeyBase = 0x200;
// Borrowed key codes stay mapped this long after the last typing, so that every client has read the
// keymap for the keys it received before the codes go empty again.
constexpr auto kRestoreAfter = std::chrono::milliseconds(400);
// Each accessibility call's limit: the application in front answers at once or is busy.
constexpr int kAtspiTimeoutMs = 100;
// The person's input has settled (a click or a key moved the focus) when nothing came for this long.
constexpr auto kFocusSettles = std::chrono::milliseconds(150);
// The hold key's grab reaches the monitor right behind the key's raw press; a busy machine may take a while.
constexpr auto kGrabArrives = std::chrono::milliseconds(250);
// The slot keys with synchronous grabs, in the order of State::slot_grabbed.
constexpr std::array<std::uint16_t, 3> kSlotKeys = {dictation::kKeySpace, dictation::kKeyEscape, dictation::kKeyV};

bool is_modifier_keysym(KeySym sym) {
  return IsModifierKey(sym) || sym == XK_ISO_Level3_Shift || sym == XK_ISO_Level5_Shift || sym == XK_ISO_Lock ||
         sym == XK_ISO_Level3_Latch || sym == XK_ISO_Group_Shift;
}

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type && std::string_view(type) == "wayland") return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

struct DisplayCloser {
  void operator()(Display* display) const {
    if (display) XCloseDisplay(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// XTEST and XInput 2.2: what the monitor and the typing need.
bool display_usable(Display* display, int* xi_opcode = nullptr) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return false;
  int opcode = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
  int xi_major = 2, xi_minor = 2;
  if (XIQueryVersion(display, &xi_major, &xi_minor) != Success || xi_major < 2 || (xi_major == 2 && xi_minor < 2))
    return false;
  if (xi_opcode) *xi_opcode = opcode;
  return true;
}

DisplayPtr open_display() {
  if (wayland_session()) return nullptr;
  return DisplayPtr(XOpenDisplay(nullptr));
}

std::optional<unsigned long> cardinal_property(Display* display, Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data) !=
      Success)
    return std::nullopt;
  std::optional<unsigned long> value;
  if (data && count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

// The keysym that types one scalar.
KeySym keysym_of(char32_t c) {
  if (c == '\n' || c == '\r') return XK_Return;
  if (c == '\t') return XK_Tab;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x1000000 | c;
}

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    int length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + length > text.size()) length = 1;
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(length == 1 && b >= 0x80 ? 0xFFFD : c);
    i += length;
  }
  return out;
}

// Xlib's protocol error handler is one for the process (GDK's in the program, whose handler drops the
// errors of connections it does not know, and Xlib's default ends the process). The bridge's connections
// route their errors here instead, so a refused grab is seen and a window gone meanwhile is harmless;
// every other connection keeps the handler that was installed before.
struct ErrorRoute {
  std::mutex mutex;
  // The first error code since it was last taken; 0 for none.
  std::map<Display*, int> first_error;
  XErrorHandler previous = nullptr;
};

ErrorRoute& error_route() {
  static ErrorRoute route;
  return route;
}

int route_x_error(Display* display, XErrorEvent* error) {
  ErrorRoute& route = error_route();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(route.mutex);
    const auto found = route.first_error.find(display);
    if (found != route.first_error.end()) {
      if (found->second == 0) found->second = error->error_code;
      return 0;
    }
    previous = route.previous;
  }
  return previous ? previous(display, error) : 0;
}

void take_x_errors(Display* display, bool take) {
  ErrorRoute& route = error_route();
  std::lock_guard lock(route.mutex);
  if (take) {
    const XErrorHandler current = XSetErrorHandler(route_x_error);
    if (current != route_x_error) route.previous = current;
    route.first_error.emplace(display, 0);
  } else {
    route.first_error.erase(display);
  }
}

// The first error of the connection's requests since the last call (after a round trip), 0 for none.
int x_errors_since(Display* display) {
  XSync(display, False);
  ErrorRoute& route = error_route();
  std::lock_guard lock(route.mutex);
  const auto found = route.first_error.find(display);
  return found == route.first_error.end() ? 0 : std::exchange(found->second, 0);
}

// The integer setting `name` of the desktop's XSETTINGS manager (the owner of _XSETTINGS_S<screen>).
std::optional<std::int32_t> xsettings_integer(Display* d, std::string_view name) {
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(d));
  const Window owner = XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False));
  if (owner == None) return std::nullopt;
  const Atom settings = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The manager may go away at any moment: its window then no longer exists (the connection's errors
  // are routed, see take_x_errors).
  const int status =
      XGetWindowProperty(d, owner, settings, 0, 1 << 16, False, settings, &actual, &format, &count, &after, &data);
  if (status != Success || !data) {
    if (data) XFree(data);
    return std::nullopt;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), format == 8 ? count : 0);
  std::optional<std::int32_t> found;
  const auto card = [&](std::size_t at, std::size_t width) -> std::optional<std::uint32_t> {
    if (bytes.empty() || at + width > bytes.size()) return std::nullopt;
    const bool msb_first = bytes[0] == 1;
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[at + (msb_first ? k : width - 1 - k)]);
      value = (value << 8) | byte;
    }
    return value;
  };
  const auto padded = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  const auto settings_count = card(8, 4);
  std::size_t at = 12;
  for (std::uint32_t i = 0; settings_count && i < *settings_count && !found; ++i) {
    if (at + 4 > bytes.size()) break;
    const auto type = static_cast<unsigned char>(bytes[at]);
    const auto name_length = card(at + 2, 2);
    if (!name_length) break;
    const std::size_t name_at = at + 4;
    if (name_at + *name_length > bytes.size()) break;
    const std::string_view setting = bytes.substr(name_at, *name_length);
    std::size_t value_at = name_at + padded(*name_length) + 4; // after the last-change serial
    if (type == 0) {
      const auto value = card(value_at, 4);
      if (!value) break;
      if (setting == name) found = static_cast<std::int32_t>(*value);
      at = value_at + 4;
    } else if (type == 1) {
      const auto length = card(value_at, 4);
      if (!length) break;
      at = value_at + 4 + padded(*length);
    } else if (type == 2) {
      at = value_at + 8;
    } else {
      break;
    }
  }
  XFree(data);
  return found;
}

// The desktop's window scale, as the toolkit takes it: GDK_SCALE when set, else the XSETTINGS manager's
// Gdk/WindowScalingFactor (GNOME and others at 200 % on X11), else 1. Read at each click, so a change of
// the desktop's setting counts at once.
double desktop_scale(Display* d) {
  if (const char* text = std::getenv("GDK_SCALE"); text && std::atoi(text) > 0) return std::atoi(text);
  const auto factor = xsettings_integer(d, "Gdk/WindowScalingFactor");
  return factor && *factor > 0 ? *factor : 1.0;
}

ssize_t copy_out(const std::string& text, std::span<char> buffer, ssize_t too_long) {
  if (text.empty() || text.size() > buffer.size()) return too_long;
  std::memcpy(buffer.data(), text.data(), text.size());
  return static_cast<ssize_t>(text.size());
}

} // namespace

struct LinuxDictationBridge::State {
  // Written only while the monitor is not running, or by the monitor's thread.
  std::atomic<KeySym> hold_keysym{NoSymbol};
  // A change of the hold key for the running monitor, and its answer.
  std::mutex hold_mutex;
  std::condition_variable hold_answered;
  std::optional<KeySym> hold_wanted;
  std::optional<std::optional<HoldKeyRefused::Reason>> hold_answer;
  std::optional<HoldKeyRefused> hold_problem; // under start_mutex

  // The key monitor.
  std::mutex callbacks_mutex;
  KeyCallbacks callbacks;
  std::mutex start_mutex;
  bool monitor_running = false;
  int stop_pipe[2] = {-1, -1};
  std::thread monitor;
  std::array<std::atomic<bool>, 256> grabbed{};
  std::array<std::atomic<bool>, 3> slot_grabbed{};
  // Key codes empty in the keymap as last read, and those the typing has borrowed now: their events
  // are the program's own.
  std::array<std::atomic<bool>, 256> empty_code{};
  std::array<std::atomic<bool>, 256> ours{};

  // Typing, on a connection of its own.
  mutable std::mutex typing_mutex;
  DisplayPtr typing;
  std::map<KeyCode, KeySym> borrowed;
  std::set<KeyCode> ever_borrowed;
  std::chrono::steady_clock::time_point restore_at{};
  std::condition_variable_any restore_wanted;
  bool ending = false;
  std::thread restorer;

  // The last character the program typed and the focus window it went to; forgotten at any key the
  // person types, any click and any backspace, after which the cursor may stand anywhere. It answers
  // for the character before the cursor where the focused application does not say.
  std::mutex typed_mutex;
  std::optional<std::pair<Window, char32_t>> typed_last;
  void forget_typed() {
    std::lock_guard lock(typed_mutex);
    typed_last.reset();
  }

  // Queries.
  std::mutex query_mutex;
  DisplayPtr query;
  std::unique_ptr<AtspiClient> atspi;
  // While the hold key is down the keyboard is the monitor's: the focused application then counts its
  // window as unfocused and shows no focused element (the toolkits take a keyboard grab of another
  // program as a loss of focus). The element it showed last, once the person's input had settled,
  // stands in for it then.
  std::atomic<bool> keyboard_ours{false};
  // The hold key is down (as the monitor saw it go down and not yet up). Its grab then makes the keyboard the monitor's
  // at once, unless another program holds the whole keyboard (secure keyboard entry, a password prompt): the keys then
  // go to that program, and so would the typed text.
  std::atomic<bool> hold_raw_down{false};
  std::mutex grab_mutex;
  std::condition_variable grab_changed;
  void set_keyboard_ours(bool ours) {
    {
      std::lock_guard lock(grab_mutex);
      keyboard_ours.store(ours);
    }
    grab_changed.notify_all();
  }
  // Whether another program holds the keyboard while the hold key is down.
  bool keyboard_held_elsewhere() {
    if (!hold_raw_down.load()) return false;
    std::unique_lock lock(grab_mutex);
    return !grab_changed.wait_for(lock, kGrabArrives, [&] { return keyboard_ours.load() || !hold_raw_down.load(); });
  }
  struct LastFocus {
    std::int32_t pid = 0;
    FocusedElement element;
  };
  std::optional<LastFocus> last_focus; // under query_mutex

  // Looks the focus up once the person's keys and clicks have been quiet for a moment.
  std::mutex settle_mutex;
  std::condition_variable settle_changed;
  std::optional<std::chrono::steady_clock::time_point> settle_at;
  bool settle_ending = false;
  std::thread settler;
  void note_person_input() {
    std::lock_guard lock(settle_mutex);
    settle_at = std::chrono::steady_clock::now() + kFocusSettles;
    settle_changed.notify_all();
  }
  void settle_loop();

  // Wake.
  std::mutex wake_mutex;
  std::function<void()> on_wake;
  GMainContext* wake_context = nullptr;
  GMainLoop* wake_loop = nullptr;
  std::thread wake_thread;

  KeyCallbacks current_callbacks() {
    std::lock_guard lock(callbacks_mutex);
    return callbacks;
  }

  // The selections and the hold key's grab; the reason when the grab was refused (then nothing is grabbed).
  std::optional<HoldKeyRefused::Reason> prepare_monitor(Display* display);
  // On the monitor's thread: grabs `sym`'s key, then lets go of `hold`'s.
  std::optional<HoldKeyRefused::Reason> switch_hold(Display* display, KeyCode& hold, KeySym sym);
  void run_monitor(DisplayPtr display, int xi_opcode);
  // Serves one connection: true when asked to stop, false when the connection was lost.
  bool serve(Display* display, int xi_opcode, const std::atomic<bool>& lost);
  void restore_loop();
  void restore_locked();
  std::vector<KeyCode> find_spares_locked();
  struct HeldModifiers;
  // Types the keys with the held modifiers and Caps Lock let go of; false when they did not all go out.
  bool type_keysyms(const std::vector<KeySym>& syms);
  bool send_keysyms_locked(const std::vector<KeySym>& syms);
  Display* query_display();
  // With query_mutex held.
  std::int32_t frontmost_pid_locked();
  // `settled`: the person's input has settled and the keyboard is not the monitor's, so what the
  // application shows is its focus.
  std::optional<FocusedElement> focused_locked(bool settled = false);
  std::uint32_t char_before_cursor_locked();
};

LinuxDictationBridge::LinuxDictationBridge(unsigned long hold_keysym) : state_(std::make_unique<State>()) {
  state_->hold_keysym = hold_keysym;
  state_->restorer = std::thread([state = state_.get()] { state->restore_loop(); });
  state_->settler = std::thread([state = state_.get()] { state->settle_loop(); });
}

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
  if (!s.monitor_running) {
    s.hold_keysym.store(sym);
    s.hold_problem.reset();
    return {};
  }
  if (sym == s.hold_keysym.load()) return {};
  std::unique_lock answer_lock(s.hold_mutex);
  s.hold_wanted = sym;
  s.hold_answer.reset();
  const char byte = 1;
  if (write(s.stop_pipe[1], &byte, 1) != 1) return fail(HoldKeyRefused{key, HoldKeyRefused::Reason::NotOnKeyboard});
  // The monitor answers at its next turn; a lost connection answers once it is back (the old key stays).
  if (!s.hold_answered.wait_for(answer_lock, std::chrono::seconds(5), [&] { return s.hold_answer.has_value(); }))
    return fail(HoldKeyRefused{key, HoldKeyRefused::Reason::NotOnKeyboard});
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
  const auto handle_raw = [&](XIRawEvent* raw, bool press) {
    const auto code = static_cast<KeyCode>(raw->detail);
    const bool swallow = handle_key(code, raw->sourceid, press);
    if (press && grabbed[code].load()) pending[code] = swallow;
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
          const bool swallow = handle_key(code, -1, true);
          pending.erase(code);
          if (!swallow) hold_grabbed = false;
          XAllowEvents(d, swallow ? SyncKeyboard : ReplayKeyboard, event.xkey.time);
        } else {
          const auto decision = pending.find(code);
          const bool swallow = decision != pending.end() && decision->second;
          if (decision != pending.end()) pending.erase(decision);
          XAllowEvents(d, swallow ? AsyncKeyboard : ReplayKeyboard, event.xkey.time);
        }
        XFlush(d);
      } else if (event.type == KeyRelease && hold_grabbed) {
        // Under the hold key's grab: its own release ends the grab unseen; a swallowed key's release is kept.
        const auto code = static_cast<KeyCode>(event.xkey.keycode);
        (void)handle_key(code, -1, false);
        if (code == hold) hold_grabbed = false;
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

// ---- typing ----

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

// ---- queries ----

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

void LinuxDictationBridge::request_accessibility() {
  // The toolkits expose their widgets once the session's accessibility bus says it is enabled. That
  // setting is the desktop's, kept across sessions: it is changed only when the person asks for it, and
  // only where dictation can use it, on a display the bridge can type into (under Wayland it would
  // help nothing).
  if (!accessibility_trusted()) return;
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    g_clear_error(&error);
    return;
  }
  GVariant* answer =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                  g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kAtspiTimeoutMs, nullptr, &error);
  if (answer) g_variant_unref(answer);
  g_clear_error(&error);
  g_object_unref(session);
}

std::optional<bool> LinuxDictationBridge::toolkit_accessibility() {
  // Asked only where switching it on helps: on a display the bridge can type into.
  if (!accessibility_trusted()) return std::nullopt;
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (!session) return std::nullopt;
  GVariant* answer =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, kAtspiTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  g_object_unref(session);
  if (!answer) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  std::optional<bool> on;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) on = g_variant_get_boolean(value) != FALSE;
  if (value) g_variant_unref(value);
  g_variant_unref(answer);
  return on;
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

// ---- wake ----

namespace {

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer user_data) {
  auto* state = static_cast<LinuxDictationBridge::State*>(user_data);
  gboolean sleeping = TRUE;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  g_variant_get(parameters, "(b)", &sleeping);
  if (sleeping) return;
  std::function<void()> handler;
  {
    std::lock_guard lock(state->wake_mutex);
    handler = state->on_wake;
  }
  if (handler) handler();
}

} // namespace

void LinuxDictationBridge::watch_wake(std::function<void()> on_wake) {
  State& s = *state_;
  {
    std::lock_guard lock(s.wake_mutex);
    s.on_wake = std::move(on_wake);
    if (s.wake_loop) return;
  }
  GError* error = nullptr;
  GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  g_clear_error(&error);
  if (!system) return;
  s.wake_context = g_main_context_new();
  s.wake_loop = g_main_loop_new(s.wake_context, FALSE);
  std::mutex ready_mutex;
  std::condition_variable ready_changed;
  bool ready = false;
  s.wake_thread = std::thread([&, system] {
    pthread_setname_np(pthread_self(), "dictation-wake");
    g_main_context_push_thread_default(s.wake_context);
    // The bus delivers the signal only from the owner of the name org.freedesktop.login1.
    const guint id = g_dbus_connection_signal_subscribe(
        system, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, &s, nullptr);
    // The match rule has reached the bus once a round trip after it has been answered.
    GVariant* ping = g_dbus_connection_call_sync(system, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (ping) g_variant_unref(ping);
    {
      std::lock_guard lock(ready_mutex);
      ready = true;
      ready_changed.notify_all();
    }
    g_main_loop_run(s.wake_loop);
    g_dbus_connection_signal_unsubscribe(system, id);
    g_main_context_pop_thread_default(s.wake_context);
    g_object_unref(system);
  });
  std::unique_lock lock(ready_mutex);
  ready_changed.wait(lock, [&] { return ready; });
}

} // namespace corvella::dictation_bridge
