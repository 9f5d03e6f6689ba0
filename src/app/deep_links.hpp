#pragma once

// Links of the "corvella" scheme. The only link the program acts on ends a browser sign-in:
// "corvella://auth/callback?...". It reaches the program by two roads:
//   - the deep-link road: links opened with the program (a browser starts it with the link as its
//     argument) go to on_deep_link_urls;
//   - the second-launch road: a later launch hands its arguments to the running instance
//     (platform/single_instance), whose on_second_launch forwards every "corvella://" argument.
// Both end in handle_deep_link, which brings the main window forward and completes the pending
// sign-in in the background; the pages then receive "auth-success" or "auth-error".
//
// Every link and argument that reaches a log line is redacted first (query values and fragment
// hidden): a sign-in code never reaches a log.
//
// Threads: the handlers run on the main thread (window work); the completion runs as a background task.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_user.hpp"
#include "auth/web_sign_in/callback.hpp"
#include "errors/app_error.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella {
class WorkerPool;
} // namespace corvella

namespace corvella::platform {
class Shell;
} // namespace corvella::platform

namespace corvella::app {

inline constexpr std::string_view kAuthSuccessEvent = "auth-success";
inline constexpr std::string_view kAuthErrorEvent = "auth-error";
// The exact, case-sensitive prefix by which a second launch's argument counts as a link.
inline constexpr std::string_view kLinkPrefix = "corvella://";

// Why an event could not be sent to the windows, as a text for the log.
struct LinkEventError {
  std::string message;
};

// What handling a link needs of the application. The program's own services come from
// shell_link_services(); tests put recorders in their place.
struct LinkServices {
  // Gives the main window the focus and takes it out of the minimised state; false when there is no
  // main window. Main thread.
  std::function<bool()> bring_main_forward;
  // Sends an event to every window; fails when it cannot be sent.
  std::function<Result<void, LinkEventError>(std::string_view event, const Json& payload)> emit;
  // Starts a background task and returns at once.
  std::function<void(std::function<void()>)> spawn;
  // The pending browser sign-in; null when the application has none.
  AuthState* auth_state = nullptr;
  // Completes the sign-in the link answers (the sign-in completion of the auth module).
  std::function<AppResult<AuthUser>(std::string_view link, AuthState& state)> complete_sign_in;
  // Makes the cloud chat backend usable for the new sign-in; false while the conversation engine does
  // not exist yet (it then registers the backend itself when it starts). Empty: there is no engine.
  std::function<bool()> register_chat_backend;
};

// The program's services: the shell's main window and events, the worker pool, the process-wide sign-in
// state and its completion. No conversation engine exists in this program yet, so no chat backend is
// registered after a sign-in.
LinkServices shell_link_services(platform::Shell& shell, WorkerPool& pool);

// Handles one link: a "corvella://auth/callback" link (scheme in any case, path "/callback" or
// "callback") brings the main window forward and starts the sign-in completion; any other link is
// logged and dropped.
void handle_deep_link(const LinkServices& services, std::string_view url);

// The links of one open event, in order.
void on_deep_link_urls(const LinkServices& services, const std::vector<std::string>& urls);

// A later launch's arguments (program path first): brings the main window forward and forwards every
// argument that begins with "corvella://", in order.
void on_second_launch(const LinkServices& services, const std::vector<std::string>& arguments);

// The arguments of this launch (program path excluded) that are links of the "corvella" scheme: a
// browser may start the program with the link instead of handing it to a running instance.
std::vector<std::string> links_among_arguments(const std::vector<std::string>& arguments);

// The payloads of the two events: keys ascending; the person's name is never sent.
Json auth_success_payload(const AuthUser& user);
Json auth_error_payload(std::string_view message);

} // namespace corvella::app
