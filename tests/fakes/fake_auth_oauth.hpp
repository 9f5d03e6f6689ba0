#pragma once

// FakeAuthOAuth: the fake backend's OAuth server for one client, on the backend's own server: the
// browser's side of the authorize page and POST /auth/v1/oauth/token with the authorization-code grant
// (checked against the S256 challenge) and the rotating refresh-token grant. Issued access tokens are
// unsigned JWTs with sub, email, client_id and exp, and the backend's data endpoints accept them, so a
// test goes from a sign-in to a data read as the program does.
//
//   FakeAuthOAuth oauth(backend, "client-uuid");
//   std::string link = oauth.approve(opened_url, "user-1", "a@b.c");  // corvella://auth/callback?code=..&state=..
//   oauth.script({{503, ""}});                                        // next token answers, in order
//   oauth.set_delay(std::chrono::milliseconds(300));                  // slow answers (concurrency tests)

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_http_server.hpp"

namespace corvella::testing {

struct FakeOAuthAnswer {
  int status = 200;
  std::string body;
};

class FakeAuthOAuth {
 public:
  FakeAuthOAuth(FakeBackend& backend, std::string client_id);

  // Plays the person approving the sign-in in the browser: reads the authorize URL's challenge and state
  // and returns the callback link with a new code. Empty when the URL is not this client's authorize URL.
  std::string approve(const std::string& authorize_url, const std::string& user_id, const std::string& email);

  // An access token as this server issues it (with the client_id claim; the backend accepts it) and a
  // refresh token it accepts.
  std::string issue_access_token(const std::string& user_id, const std::string& email,
                                 std::chrono::seconds lifetime = std::chrono::hours(1));
  std::string issue_refresh_token(const std::string& user_id, const std::string& email);

  // Answers the next token requests with these answers, in order, before the normal handling.
  void script(std::vector<FakeOAuthAnswer> answers);
  // Waits this long before answering each token request.
  void set_delay(std::chrono::milliseconds delay);
  // Drops scripted answers and the delay, and sets the request count to zero.
  void reset();
  // Number of token requests received.
  int token_requests() const;

  // An unsigned JWT with these claims (JSON object text).
  static std::string make_jwt(const std::string& claims_json);

 private:
  struct Grant {
    std::string user_id;
    std::string email;
    std::string challenge;
  };
  void handle_token(const httplib::Request& request, httplib::Response& response);
  std::string issue_pair_json(const std::string& user_id, const std::string& email);

  FakeBackend& backend_;
  std::string client_id_;
  mutable std::mutex mutex_;
  std::map<std::string, Grant> codes_;                                        // code -> grant
  std::map<std::string, std::pair<std::string, std::string>> refresh_tokens_; // token -> (user, email)
  std::deque<FakeOAuthAnswer> scripted_;
  std::chrono::milliseconds delay_{0};
  int requests_ = 0;
  int issued_ = 0;
};

} // namespace corvella::testing
