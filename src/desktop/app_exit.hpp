#pragma once

// The quit sequence. A quit must not lose the page's unsaved notes: a quit request (menu item "quit",
// closing the window "main", a system quit) is held back, the pages are asked to save through the
// event "app-exit-requested", and the exit happens when the front end calls confirm_app_exit, or 15
// seconds later without it. When no page listens for that event there is nobody to answer, and the
// exit happens at once. Every permitted exit first stops the connector (at most 3 seconds).
//
// The flags FLUSHING and CONFIRMED are process-wide and never reset; whoever turns CONFIRMED from
// false to true is the one that asks for the exit.

#include <chrono>
#include <functional>

#include "platform/shell.hpp"

namespace corvella::desktop {

inline constexpr std::chrono::seconds kQuitTimer{15};
inline constexpr std::chrono::seconds kExitWorkLimit{3};
inline constexpr const char* kExitRequestedEvent = "app-exit-requested";

bool exit_flushing();
bool exit_confirmed();

// Starts the quit sequence (main thread): sets FLUSHING, asks the pages to save and starts the quit
// timer; exits at once when no page listens for the request.
void request_flush(platform::Shell& shell);
// The front end saved its work: lets the exit proceed (exits even when no quit was requested).
void confirm_app_exit(platform::Shell& shell);
// Restarts the program without asking the pages (after an update was installed).
void restart_app(platform::Shell& shell);

// The run-event callback installed in the shell.
bool on_run_event(platform::Shell& shell, const platform::RunEvent& event);

// The connector's stop, run before every permitted exit and waited for at most kExitWorkLimit.
// Installed by the connector's owner; until it is, the exit work has nothing to stop.
void set_connector_shutdown(std::function<void()> shutdown);
// Runs the exit work (main thread); returns when it is done or the limit has passed.
void run_exit_work();

// Called for each focus gain of any window (the dictation engine retries its key monitor there).
void set_focus_hook(std::function<void()> hook);

} // namespace corvella::desktop
