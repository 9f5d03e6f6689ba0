#pragma once

// What dictation needs from the desktop itself: the global key monitor, typing into the focused
// application, and questions about trust, secure input, the focused element, the frontmost
// application, the microphone and wake from sleep. DictationBridge is the interface; the Linux
// implementation lives in dictation_bridge/, tests use a scripted one.
//
// The queries never fail: they answer their "unknown" values (below) and the callers decide.

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvella::dictation {

// The six event callbacks the key monitor hands to the bridge. They run on the bridge's event thread,
// one at a time and in event order, and return at once; the booleans answer "swallow".
struct KeyCallbacks {
  std::function<void(std::uint64_t flags)> flags;
  std::function<bool(std::uint16_t key_code, bool repeat, std::int32_t pid, std::int64_t source_state,
                     std::int64_t user_data)>
      key_down;
  std::function<bool(std::uint16_t key_code)> key_up;
  std::function<void(std::uint64_t flags)> tap_revived;
  std::function<bool(double x, double y)> mouse_down;
  std::function<bool()> mouse_up;
};

// Answers of start_fn_monitor.
inline constexpr std::int32_t kMonitorStarted = 0;
inline constexpr std::int32_t kMonitorNotTrusted = 1;
inline constexpr std::int32_t kMonitorRefused = 2;

// Answers of the queries.
inline constexpr std::int32_t kNoFrontmost = -1;
inline constexpr ssize_t kHolderUnknown = -1;
inline constexpr ssize_t kRoleUntrusted = -1;
inline constexpr ssize_t kRoleTooLong = -2;
inline constexpr std::uint32_t kCursorAtStart = 0;
inline constexpr std::uint32_t kCharUnknown = 0xFFFFFFFF;

// Microphone authorization: 0 not asked yet, 1 restricted, 2 denied, 3 allowed.
inline constexpr std::int32_t kMicAllowed = 3;

class DictationBridge {
 public:
  virtual ~DictationBridge() = default;

  // Replaces the callbacks; the event thread reads them at each event.
  virtual void set_callbacks(KeyCallbacks callbacks) = 0;
  // kMonitorStarted (also when running already), kMonitorNotTrusted or kMonitorRefused.
  virtual std::int32_t start_fn_monitor() = 0;
  virtual bool accessibility_trusted() = 0;
  virtual void request_accessibility() = 0;
  // Whether the desktop has the applications' own accessibility support on (what
  // request_accessibility switches on, where the desktop has such a setting and it would help
  // dictation); none where there is no such setting to ask about, or it could not be read.
  virtual std::optional<bool> toolkit_accessibility() { return std::nullopt; }
  // Types UTF-8 text (no NUL) into the focused field; returns without waiting for delivery. False when
  // the keys could not be sent (no usable display, a key the server refused): the text is not there.
  virtual bool type_text(std::string_view text) = 0;
  virtual void send_backspaces(std::int32_t count) = 0;
  virtual std::int32_t frontmost_pid() = 0;
  virtual bool secure_input() = 0;
  // Bytes written, 0 no holder recorded, kHolderUnknown.
  virtual ssize_t secure_input_holder(std::span<char> buffer) = 0;
  // Bytes written, kRoleUntrusted or kRoleTooLong; the "none:..." texts when nothing is focused.
  virtual ssize_t focused_role(std::span<char> buffer) = 0;
  // The scalar before the text cursor, kCursorAtStart or kCharUnknown.
  virtual std::uint32_t char_before_cursor() = 0;
  virtual std::int32_t mic_authorization() = 0;
  virtual void request_mic() = 0;
  // The handler runs after every wake from sleep; a later call replaces it.
  virtual void watch_wake(std::function<void()> on_wake) = 0;
};

// The focused role's answer as a short label for the typing log: "untrusted", the role text when it
// is 1..64 bytes of ASCII letters, digits, "-", "/" and ":", else "unreadable".
std::string focus_label(std::span<const char> buffer, ssize_t answer);

// The secure-input holder's answer as a name: 1..128 bytes of valid UTF-8, not blank, without control
// characters (below 32, 127..159). The name is the whole text, untrimmed.
std::optional<std::string> holder_name(std::span<const char> buffer, ssize_t answer);

// The text with every NUL removed, as the bridge's typing takes it.
std::string without_nul(std::string_view text);

} // namespace corvella::dictation
