#pragma once

// The dictation bridge on a Linux X11 desktop.
//
// - Key monitor: a thread ("dictation-x11") with an X connection of its own reads XInput2 raw key and
//   button events on the root window. The hold key (a non-modifier key, Menu by default) held down is
//   the fn flag; Shift, Control, Alt and Super are shift, control, option and command; Space, Escape and
//   V report the key codes 49, 53 and 9, every other key 0x200 + its X key code.
// - Swallowing: the hold key is grabbed, with the keyboard let go at once on each press and its
//   auto-repeat off while the bridge lives, so no application sees it and typing still reaches the
//   focused one. Space, Escape and Ctrl+Super+V are grabbed synchronously only while their slot can match
//   and the frozen press is then replayed (passed) or not (swallowed).
// - Typing: XTest; a character the layout has is typed with the layout's own key code (with Shift or
//   AltGr as its level needs), so its meaning never changes. Any other character gets a spare key code
//   (empty in the keymap) and a shift level of its own, all of a batch mapped in one change; a borrowed
//   code keeps its symbol until the target has read every key sent on it (its answer to a
//   _NET_WM_PING, else a round trip and a settling time): only then is a code used again for another
//   character, and only then are the codes emptied again, once typing has been quiet for a moment and
//   when the bridge ends. The monitor ignores raw events of spare key codes, so the
//   program's own typing never reaches the key monitor. Held modifiers and Caps Lock are let go of
//   around the program's own keys and restored afterwards.
// - Queries: the frontmost process from _NET_ACTIVE_WINDOW/_NET_WM_PID (without a window manager the
//   focus window's top level); role, character before the cursor and secure input (a focused password
//   field; its application's name the holder) through AT-SPI, asking only the frontmost application,
//   each call with a 100 ms limit, on the calling thread over a bus connection of the bridge's own
//   (atspi_client.hpp). While the hold key is down the toolkits count the window as unfocused (the
//   keyboard is the monitor's), so the element focused once the person's input last settled stands in.
//   Where it does not say, the character before the cursor is the program's own last typed one while
//   nobody has typed or clicked since.
// - Clicks: in the desktop's points (GDK_SCALE, else the XSETTINGS Gdk/WindowScalingFactor).
// - Trust: an X11 display with XTEST and XInput 2.2 (none in a Wayland session). The prompt switches
//   the desktop's toolkit accessibility on (a setting the desktop keeps), only on such a display and
//   only when the person asks for it; toolkit_accessibility reads it there. Wake: logind's PrepareForSleep(false) on
//   the system bus, counted only from the sender org.freedesktop.login1.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/keys/bridge.hpp"
#include "util/result.hpp"

namespace corvella::dictation_bridge {

// A hold key the bridge cannot use, and why.
struct HoldKeyRefused {
  enum class Reason : std::uint8_t {
    Unknown,       // no X key of that name
    Modifier,      // typed text would combine with it
    NotOnKeyboard, // the keyboard's map has no key for it
    Taken,         // another program (the desktop's own shortcuts) already grabs it
  };
  std::string key;
  Reason reason = Reason::Unknown;

  // What the person reads: "another program already uses this key", ...
  std::string_view reason_text() const;
};

// Whether `key` (an X keysym name) can be the hold key: a known key that is no modifier.
bool hold_key_usable(const std::string& key);

class LinuxDictationBridge final : public dictation::DictationBridge {
 public:
  // `hold_key`: an X keysym name ("Menu", "F13", ...).
  static Result<std::unique_ptr<LinuxDictationBridge>, HoldKeyRefused> create(const std::string& hold_key = "Menu");
  ~LinuxDictationBridge() override;
  LinuxDictationBridge(const LinuxDictationBridge&) = delete;
  LinuxDictationBridge& operator=(const LinuxDictationBridge&) = delete;

  // Makes `key` the hold key. While the monitor runs the new key is grabbed before the old one is let go,
  // so a key another program holds is refused and the old one stays in use; it takes effect at once.
  Result<void, HoldKeyRefused> set_hold_key(const std::string& key);
  // Why the monitor could not start with its hold key, when that was the reason.
  std::optional<HoldKeyRefused> hold_key_problem() const;

  void set_callbacks(dictation::KeyCallbacks callbacks) override;
  std::int32_t start_fn_monitor() override;
  bool accessibility_trusted() override;
  void request_accessibility() override;
  std::optional<bool> toolkit_accessibility() override;
  bool type_text(std::string_view text) override;
  void send_backspaces(std::int32_t count) override;
  std::int32_t frontmost_pid() override;
  bool secure_input() override;
  ssize_t secure_input_holder(std::span<char> buffer) override;
  ssize_t focused_role(std::span<char> buffer) override;
  std::uint32_t char_before_cursor() override;
  std::int32_t mic_authorization() override;
  void request_mic() override;
  void watch_wake(std::function<void()> on_wake) override;

  // Whether the synchronous grab of a slot's key (49, 53 or 9) is in force at the server.
  bool grab_in_force(std::uint16_t key_code) const;
  // Whether every key code the typing borrowed is empty again.
  bool keymap_restored() const;
  // How many keymap changes mapped the codes of the typing's last batch of keys, and how many changes
  // (restores included) the typing made since the bridge began.
  int keymap_changes_last() const;
  int keymap_changes_total() const;

  struct State;

 private:
  explicit LinuxDictationBridge(unsigned long hold_keysym);
  std::unique_ptr<State> state_;
};

} // namespace corvella::dictation_bridge
