/*
 * Answers the sign-in commands by calling the authentication code and turning each result into
 * JSON or a failure. The login and callback commands both pass the shared auth_state(), while the
 * two user queries read through get_auth_state(). Nobody being signed in is an error for one query
 * and null for the other.
 */
#include "commands/sign_in_commands.hpp"

#include <spdlog/spdlog.h>

#include "auth/auth_user.hpp"
#include "auth/sign_in_completion.hpp"
#include "auth/token/token_store.hpp"
#include "auth/web_sign_in/login.hpp"
#include "config/credentials.hpp"
#include "config/environment.hpp"

namespace corvella::commands {
namespace {

// Keeps only the error's message, so the caller gets a text and not a structured body.
CommandFailure display_text(const AppError& error) {
  return CommandFailure::text(error.message());
}

} // namespace

CommandAnswer get_current_user_id_command(const CommandContext&, const ArgReader&) {
  spdlog::info("[AUTH] get_current_user_id → querying auth state");
  auto user = get_auth_state();
  if (!user) return fail(CommandFailure::app(user.error()));
  // The outer result tells whether the state could be read, the inner optional whether there is a
  // user. An empty one is a failure here, but null in auth_get_session_command.
  if (!*user) return fail(CommandFailure::app(AppError::unauthorized()));
  return OrderedJson((*user)->id);
}

CommandAnswer auth_handle_callback_command(const CommandContext&, const ArgReader& args) {
  const auto url = TRY(args.required<std::string>("url"));
  auto user = handle_callback(url, auth_state());
  if (!user) return fail(display_text(user.error()));
  return user->to_json();
}

CommandAnswer auth_is_logged_in_command(const CommandContext&, const ArgReader&) {
  auto token = get_supabase_access_token();
  if (!token) return fail(display_text(token.error()));
  // Only the presence of a token is answered, not the token itself.
  return OrderedJson(token->has_value());
}

CommandAnswer auth_logout_command(const CommandContext&, const ArgReader&) {
  sign_out(environment().project);
  spdlog::info("[AUTH] User signed out");
  return OrderedJson(nullptr);
}

CommandAnswer auth_get_session_command(const CommandContext&, const ArgReader&) {
  auto user = get_auth_state();
  if (!user) return fail(display_text(user.error()));
  if (!*user) return OrderedJson(nullptr);
  return (*user)->to_json();
}

CommandAnswer auth_login_command(const CommandContext&, const ArgReader& args) {
  const auto locale = TRY(args.required<std::string>("locale"));
  auto started = login(auth_state(), locale);
  if (!started) return fail(display_text(started.error()));
  // Null means that login returned without an error; the user is answered by
  // auth_handle_callback_command.
  return OrderedJson(nullptr);
}

} // namespace corvella::commands
