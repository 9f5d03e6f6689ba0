/*
 * Narrows incoming links down to the sign-in callback and turns each accepted one into a spawned
 * task that exchanges the code and tells the pages how it went. The window, events, tasks and
 * sign-in are reached through LinkServices, a bundle of callables that shell_link_services fills.
 * Each callable is tested before use, so a partly filled bundle skips steps instead of throwing. A
 * link must pass its checks before the window is touched.
 */
#include "app/deep_links.hpp"

#include <spdlog/spdlog.h>

#include "auth/sign_in_completion.hpp"
#include "auth/web_sign_in/login.hpp"
#include "engine/engine_state.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"
#include "startup/orchestrator_init.hpp"
#include "util/worker_pool.hpp"

namespace corvella::app {
namespace {

constexpr std::string_view kMainWindow = "main";

void emit_auth_error(const LinkServices& services, std::string_view message) {
  // A page that cannot be told has nothing more to learn from a log line here.
  if (services.emit) (void)services.emit(kAuthErrorEvent, auth_error_payload(message));
}

// The background half of an accepted link: the code exchange and what follows it.
void complete_sign_in(const LinkServices& services, const std::string& url) {
  // With either one missing the exchange cannot run, but the pages still get an auth-error and are
  // not left waiting.
  if (services.auth_state == nullptr || !services.complete_sign_in) {
    spdlog::error("[AUTH] AuthState not found in app state");
    emit_auth_error(services, "Internal error: auth state not initialized");
    return;
  }
  spdlog::info("[AUTH] Starting PKCE token exchange...");
  auto user = services.complete_sign_in(url, *services.auth_state);
  if (!user) {
    const std::string text = user.error().message();
    spdlog::error("[AUTH] PKCE token exchange failed: {}", text);
    emit_auth_error(services, text);
    return;
  }
  spdlog::info("[AUTH] PKCE token exchange successful: {}", user->email);
  spdlog::info("[AUTH] Registering WebChatModel after successful login");
  // Until the conversation engine exists there is nothing to register with; it registers the backend
  // itself when it starts and finds the stored token.
  if (services.register_chat_backend && services.register_chat_backend()) {
    spdlog::info("[AUTH] WebChatModel registered successfully");
  }
  // Reached whether or not the backend was registered, since the sign-in itself has succeeded. An
  // empty emit yields a failure here, so the check below logs it like a failed send.
  auto sent = services.emit ? services.emit(kAuthSuccessEvent, auth_success_payload(*user))
                            : Result<void, LinkEventError>(fail(LinkEventError{"no window to tell"}));
  if (!sent) {
    spdlog::error("[AUTH] Failed to emit auth-success: {}", sent.error().message);
  } else {
    spdlog::info("[AUTH] auth-success event emitted");
  }
}

} // namespace

// The user's fields are picked one by one, so a field added to AuthUser stays out of the pages
// until it is named here.
Json auth_success_payload(const AuthUser& user) {
  // Json keeps its keys sorted, which is the ascending order the pages expect.
  return Json{{"message", "Authentication successful"},
              {"success", true},
              {"user", Json{{"email", user.email}, {"id", user.id}}}};
}

Json auth_error_payload(std::string_view message) {
  return Json{{"message", message}, {"success", false}};
}

void handle_deep_link(const LinkServices& services, std::string_view url) {
  const auto parts = parse_link(url);
  if (!parts) {
    spdlog::error("[AUTH] Failed to parse deep link URL: {}", parts.error().message);
    return;
  }
  // The parser writes the scheme in lower case: links are accepted whatever the scheme's case.
  if (parts->scheme != "corvella") {
    spdlog::warn("[AUTH] Unexpected deep link scheme: {}", parts->scheme);
    return;
  }
  if (parts->host != "auth" || (parts->path != "/callback" && parts->path != "callback")) {
    // Host and path only: the query could hold a sign-in code.
    spdlog::warn("[AUTH] Unexpected deep link: host={}, path={}", parts->host, parts->path);
    return;
  }
  spdlog::info("[AUTH] Processing auth callback");
  // A missing window is only logged; the sign-in goes on without it.
  if (services.bring_main_forward && services.bring_main_forward()) {
    spdlog::info("[AUTH] Window focus requested");
  } else {
    spdlog::warn("[AUTH] Could not find main window to focus");
  }
  if (!services.spawn) return;
  // The task may run after this call has returned, so it owns copies of the bundle and the link;
  // the url view could dangle by then. Only the pointer to the sign-in state is copied, so the
  // state itself must outlive the task.
  services.spawn([services, link = std::string(url)] { complete_sign_in(services, link); });
}

// A rejected link does not stop the ones after it, because handle_deep_link logs the problem and
// returns normally.
void on_deep_link_urls(const LinkServices& services, const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    spdlog::info("[AUTH] Deep link received: {}", platform::redact_link(url));
    handle_deep_link(services, url);
  }
}

void on_second_launch(const LinkServices& services, const std::vector<std::string>& arguments) {
  spdlog::info("[SINGLE-INSTANCE] App re-launched with args: {}", platform::redact_arguments(arguments));
  // Done for every later launch, even one that carries no link.
  if (services.bring_main_forward) services.bring_main_forward();
  for (const std::string& argument : arguments) {
    if (!argument.starts_with(kLinkPrefix)) continue;
    spdlog::info("[SINGLE-INSTANCE] Forwarding deep link: {}", platform::redact_link(argument));
    handle_deep_link(services, argument);
  }
}

std::vector<std::string> links_among_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> links;
  // Starting at 1 skips the program path; an empty list gives no pass at all, as 1 < 0 is false.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const auto parts = parse_link(arguments[i]);
    // Only the scheme is judged here and the link is kept as it was written; host and path are
    // checked later by handle_deep_link.
    if (parts && parts->scheme == "corvella") links.push_back(arguments[i]);
  }
  return links;
}

// The callables hold references to the shell and the pool, so both must outlive every copy of the
// bundle, including copies inside spawned tasks.
LinkServices shell_link_services(platform::Shell& shell, WorkerPool& pool) {
  LinkServices services;
  services.bring_main_forward = [&shell] {
    if (!shell.has_window(kMainWindow)) return false;
    // Presenting a window also takes it out of the minimised state.
    shell.show_and_focus(kMainWindow);
    return true;
  };
  services.emit = [&shell](std::string_view event, const Json& payload) -> Result<void, LinkEventError> {
    auto sent = shell.emit(event, payload);
    if (!sent) return fail(LinkEventError{sent.error().message});
    return {};
  };
  services.spawn = [&pool](std::function<void()> task) { pool.spawn(std::move(task)); };
  services.auth_state = &auth_state();
  services.complete_sign_in = [](std::string_view link, AuthState& state) { return handle_callback(link, state); };
  // The engine state is asked at each call, not when the bundle is made, so an orchestrator
  // created in between is found.
  services.register_chat_backend = [] {
    return startup::register_chat_backend_after_sign_in(engine::engine_state().orchestrator);
  };
  return services;
}

} // namespace corvella::app
