#pragma once

// The process-wide key monitor of press-and-hold dictation. The bridge's event thread calls the six
// event operations below; they update the monitor under a short lock and put each resulting action on
// one process-wide queue, which the thread "dictation-keys" forwards to the dictation task. Nothing in
// the event path does input/output or waits: a slow callback would stall every key of the desktop.
//
//   auto started = start_monitor(bridge, [&](KeyActionMsg msg) { return task.post(msg); });
//   set_paste_ready(true);              // the shell and the task, from any thread
//   show_card("mic_denied");            // the task, for every new dictation state
//
// Lock order: MONITOR, then the queue's sending end. CARD is never held together with MONITOR.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/keys/bridge.hpp"
#include "dictation/keys/keys.hpp"
#include "util/result.hpp"

namespace corvella::dictation {

// Why the monitor could not start; the names are what the shell logs.
enum class FnError : std::uint8_t { NoAccessibility, TapCreateFailed, AlreadyStarted };
std::string_view fn_error_name(FnError error);

// The key-action message to the dictation task: the action and the instant the key thread forwarded it.
struct KeyActionMsg {
  Action action;
  KeyInstant forwarded_at;
};
// Posts to the dictation task; false when the task is gone (the action is dropped).
using KeyActionSender = std::function<bool(KeyActionMsg)>;

// Registers the callbacks with the bridge and starts its monitor; on success starts the thread
// "dictation-keys" (once per process). After NoAccessibility or TapCreateFailed a later call may try again.
Result<std::monostate, FnError> start_monitor(DictationBridge& bridge, KeyActionSender sender);

// The bridge's event operations.
void on_flags(std::uint64_t flags);
bool on_key_down(std::uint16_t key_code, bool repeat, std::int64_t source_state, std::int64_t user_data,
                 std::int32_t pid);
bool on_key_up(std::uint16_t key_code);
void on_tap_revived(std::uint64_t flags);
bool on_mouse_down(double x, double y);
bool on_mouse_up();

// Keeps the phase; fills the paste slot only while ready.
void set_paste_ready(bool ready);
// Leaves hands-free mode: the task calls it at every end of a press and when dictation is switched off,
// so that a dictation which ended otherwise than by the keys does not leave Escape swallowed.
void end_hands_free();
void show_card(std::optional<std::string> kind);
void card_close_at(std::string_view kind, const Rect& area);

// Called with the armed close area (global screen points) whenever it changes, and with none once the
// card is gone or not armed. On Linux the desktop library makes it the indicator window's input region
// (empty otherwise), so that the close click lands on the indicator and not on the window below. It may
// run on the bridge's event thread and must return at once (post to the main thread).
void on_card_area(std::function<void(std::optional<Rect>)> listener);

// What the bridge may ask to decide its grabs: which keys can match now.
struct MonitorView {
  KeyPhase phase = KeyPhase::Idle;
  bool paste_ready = false;
};
MonitorView monitor_view();

} // namespace corvella::dictation
