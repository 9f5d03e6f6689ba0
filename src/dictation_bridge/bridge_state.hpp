#pragma once

// What the parts of the Linux bridge share: the bridge's state (the key monitor's, the typing's, the
// queries' and the wake watch's), the waits they agree on, and the desktop's window scale the monitor
// reads at each click.

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "dictation/keys/bridge.hpp"
#include "dictation_bridge/atspi_client.hpp"
#include "dictation_bridge/linux_bridge.hpp"
#include "dictation_bridge/x_display.hpp"

namespace corvella::dictation_bridge {

using dictation::KeyCallbacks;

// Each accessibility call's limit: the application in front answers at once or is busy.
inline constexpr int kAtspiTimeoutMs = 100;
// The person's input has settled (a click or a key moved the focus) when nothing came for this long.
inline constexpr auto kFocusSettles = std::chrono::milliseconds(150);
// The hold key's grab reaches the monitor right behind the key's raw press; a busy machine may take a while.
inline constexpr auto kGrabArrives = std::chrono::milliseconds(250);

// The desktop's window scale, as the toolkit takes it: GDK_SCALE when set, else the XSETTINGS manager's
// Gdk/WindowScalingFactor (GNOME and others at 200 % on X11), else 1. Read at each click, so a change of
// the desktop's setting counts at once.
double desktop_scale(Display* display);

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
  // The typing's own key events on the layout's codes, not yet seen by the monitor: as raw events, and
  // as core events while the hold key's grab gives them to the monitor first.
  std::array<std::atomic<int>, 256> own_raw{};
  std::array<std::atomic<int>, 256> own_core{};
  void note_own_key(KeyCode code) {
    ++own_raw[code];
    if (keyboard_ours.load()) ++own_core[code];
  }
  static bool take_own(std::atomic<int>& count) {
    int now = count.load();
    while (now > 0 && !count.compare_exchange_weak(now, now - 1)) {
    }
    return now > 0;
  }

  // Typing, on a connection of its own.
  mutable std::mutex typing_mutex;
  DisplayPtr typing;
  // The symbols of the borrowed key codes, plain and with Shift; a code keeps them until the target has
  // read every key event sent on it (`all_read`), so no client looks a key up in a changed keymap.
  std::map<KeyCode, std::array<KeySym, 2>> borrowed;
  std::set<KeyCode> ever_borrowed;
  bool all_read = true;
  // The first error of the typing's own requests in this batch, kept across the questions about the target.
  int typing_error = 0;
  // The window the unread key events went to.
  Window unread_target = None;
  bool unread_pingable = true;
  // Windows that announce _NET_WM_PING but did not answer the typing's.
  std::set<Window> silent_to_ping;
  // Keymap changes that mapped the codes of the last batch of keys; all changes, restores included.
  int keymap_changes_last = 0;
  int keymap_changes_total = 0;
  // The slot key's synchronous grab took the keyboard for a swallowed press: typed keys would go to the
  // monitor's window until it lets go (under grab_mutex, with grab_changed).
  bool slot_grab_active = false;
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
  // Waits until the client of `target` has read the key events sent to it so far: its answer to a
  // _NET_WM_PING, or, where it takes no ping, a round trip and a settling time.
  bool target_has_read_locked(Window target, std::chrono::milliseconds limit, std::chrono::milliseconds settle);
  // The window of `target`'s client that answers _NET_WM_PING, or None.
  Window ping_window_locked(Window target);
  bool wait_slot_grab_released();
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

} // namespace corvella::dictation_bridge
