#pragma once

// The pending browser sign-in and the check of the link the browser comes back with.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/token/token_answers.hpp"
#include "util/result.hpp"

namespace corvella {

// The web part of a pending sign-in: the state sent to the authorize page and the OAuth client.
struct WebFlow {
  std::string state;
  std::string client_id;
};

// One pending browser sign-in. A provider sign-in has no web part.
struct PkceFlow {
  std::string code_verifier;
  std::optional<WebFlow> web;
};

// The process-wide sign-in state: at most one pending sign-in. The mutex is held only to check, store
// or take the pending flow, never across a network request.
struct AuthState {
  std::mutex mutex;
  std::optional<PkceFlow> pending;
};

// What an accepted web sign-in callback yields.
struct WebCode {
  std::string code;
  std::string code_verifier;
  std::string client_id;
};

enum class CallbackError { NotDesktopLink, OtherSignIn, NoCode };
std::string_view callback_error_text(CallbackError error);

struct WebCallbackRefused {
  enum class Kind { NotPending, Callback, Cancelled };
  Kind kind = Kind::NotPending;
  CallbackError callback = CallbackError::NotDesktopLink; // for Kind::Callback

  std::string text() const;
};

// A parsed link: scheme and host lower-cased, the path as given, the raw query.
struct LinkParts {
  std::string scheme;
  std::string host;
  std::string path;
  std::string query;
};
// Why a text is not a URL: the parser's message.
struct LinkParseError {
  std::string message;
};

// Parses a URL of any scheme; fails with the parser's message.
Result<LinkParts, LinkParseError> parse_link(std::string_view text);

// The query's parameters, form-decoded, in order of appearance (a name may repeat).
std::multimap<std::string, std::string> query_parameters(std::string_view query);

// Checks a callback of a web sign-in. Its value is the code, or none when the person cancelled in the
// browser (the link carries "error" and the right state).
Result<std::optional<std::string>, CallbackError> read_callback(std::string_view link, std::string_view expected_state);

// Runs with the AuthState mutex held. A defective link leaves the flow pending; a cancellation and a
// code both take it.
Result<WebCode, WebCallbackRefused> accept_web_callback(std::optional<PkceFlow>& pending, std::string_view link);

// The form of the code exchange: grant_type, code, redirect_uri, client_id, code_verifier.
TokenForm exchange_form(std::string_view code, std::string_view code_verifier, std::string_view client_id);

} // namespace corvella
