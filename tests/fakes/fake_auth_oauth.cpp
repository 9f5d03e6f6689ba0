/*
 * Plays the authorization server in an OAuth sign-in with a PKCE challenge. approve() turns an
 * authorize URL into a stored grant under a new code, and handle_token() exchanges that code, or a
 * refresh token, for a new token pair and removes what was exchanged. Access tokens are also
 * registered with the FakeBackend, so its data endpoints accept them. One non-recursive mutex
 * guards the grants, tokens, scripted answers, delay and counters, so the issuing methods, which
 * lock it themselves, must be called without it held.
 */
#include "fakes/fake_auth_oauth.hpp"

#include <thread>

#include "util/digest.hpp"
#include "util/encoding.hpp"
#include "util/json.hpp"

namespace corvella::testing {
namespace {

// Splits before decoding, so an encoded '&' or '=' inside a value stays part of it. A piece
// without '=' is skipped, and of a repeated name the first value stays, because emplace does not
// overwrite.
std::map<std::string, std::string> form_fields(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the same
    // text again and the loop would not end.
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace(percent_decode(pair.substr(0, eq), true), percent_decode(pair.substr(eq + 1), true));
  }
  return out;
}

void answer(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

} // namespace

FakeAuthOAuth::FakeAuthOAuth(FakeBackend& backend, std::string client_id)
    : backend_(backend), client_id_(std::move(client_id)) {
  // The handler captures this, so the object must outlive any token request the backend's server
  // can still receive.
  backend_.server().route(
      "POST", "/auth/v1/oauth/token",
      [this](const httplib::Request& request, httplib::Response& response) { handle_token(request, response); });
}

std::string FakeAuthOAuth::make_jwt(const std::string& claims_json) {
  return base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + base64url_encode(claims_json) + ".fake";
}

std::string FakeAuthOAuth::approve(const std::string& authorize_url, const std::string& user_id,
                                   const std::string& email) {
  const auto question = authorize_url.find('?');
  if (question == std::string::npos || authorize_url.find("/auth/v1/oauth/authorize") == std::string::npos) return {};
  const auto query = form_fields(std::string_view(authorize_url).substr(question + 1));
  auto value = [&](const std::string& name) {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  };
  // An absent parameter reads as an empty string here and so fails its comparison like a wrong
  // one.
  if (value("client_id") != client_id_ || value("code_challenge_method") != "S256" ||
      value("redirect_uri") != "corvella://auth/callback") {
    return {};
  }
  std::lock_guard lock(mutex_);
  // The counter alone makes the code unique; the first one issued reads "code-1-" followed by 12
  // hex digits of the URL's hash.
  const std::string code = "code-" + std::to_string(++issued_) + "-" + to_hex(sha256(authorize_url)).substr(0, 12);
  // The challenge is stored as it came and is first compared when the code is exchanged.
  codes_[code] = Grant{user_id, email, value("code_challenge")};
  return "corvella://auth/callback?code=" + form_encode(code) + "&state=" + form_encode(value("state"));
}

std::string FakeAuthOAuth::issue_access_token(const std::string& user_id, const std::string& email,
                                              std::chrono::seconds lifetime) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  Json claims = {{"sub", user_id}, {"client_id", client_id_}, {"exp", (now + lifetime).count()}};
  if (!email.empty()) claims["email"] = email;
  {
    std::lock_guard lock(mutex_);
    // "exp" counts whole seconds, so without this number two tokens for the same user issued
    // within one second could be the same text.
    claims["jti"] = std::to_string(++issued_);
  }
  std::string token = make_jwt(to_json_text(claims));
  backend_.accept_token(token);
  return token;
}

std::string FakeAuthOAuth::issue_refresh_token(const std::string& user_id, const std::string& email) {
  std::lock_guard lock(mutex_);
  const std::string token = "oauth-refresh-" + std::to_string(++issued_);
  refresh_tokens_[token] = {user_id, email};
  return token;
}

void FakeAuthOAuth::script(std::vector<FakeOAuthAnswer> answers) {
  std::lock_guard lock(mutex_);
  for (auto& a : answers) scripted_.push_back(std::move(a));
}

void FakeAuthOAuth::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

// Codes, refresh tokens and the issue counter stay, so tokens handed out earlier still work and
// new ones do not repeat them.
void FakeAuthOAuth::reset() {
  std::lock_guard lock(mutex_);
  scripted_.clear();
  delay_ = std::chrono::milliseconds(0);
  requests_ = 0;
}

int FakeAuthOAuth::token_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Must run without mutex_ held, as both calls lock it. The 3600 seconds reported match the default
// lifetime of one hour in issue_access_token, so the two belong together.
std::string FakeAuthOAuth::issue_pair_json(const std::string& user_id, const std::string& email) {
  const std::string access = issue_access_token(user_id, email);
  const std::string refresh = issue_refresh_token(user_id, email);
  return to_json_text(
      Json{{"access_token", access}, {"refresh_token", refresh}, {"token_type", "bearer"}, {"expires_in", 3600}});
}

void FakeAuthOAuth::handle_token(const httplib::Request& request, httplib::Response& response) {
  std::chrono::milliseconds delay{0};
  std::optional<FakeOAuthAnswer> scripted;
  {
    // Counting the request and taking its scripted answer under one lock gives concurrent requests
    // separate answers.
    std::lock_guard lock(mutex_);
    ++requests_;
    delay = delay_;
    if (!scripted_.empty()) {
      scripted = std::move(scripted_.front());
      scripted_.pop_front();
    }
  }
  // Sleeps with the lock released, so delayed requests can overlap and the test can still call the
  // other methods meanwhile.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  // A scripted answer returns before the form is read, so the code or refresh token sent stays
  // unspent and a retry with it can succeed.
  if (scripted) return answer(response, scripted->status, scripted->body);

  const auto form = form_fields(request.body);
  auto field = [&](const std::string& name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  if (field("client_id") != client_id_) return answer(response, 401, R"({"error":"invalid_client"})");

  std::string user_id;
  std::string email;
  {
    std::lock_guard lock(mutex_);
    if (field("grant_type") == "authorization_code") {
      auto it = codes_.find(field("code"));
      // The verifier's SHA-256 in base64url must equal the challenge from the authorize URL. A
      // known code is spent even when this check fails, so a second try with the right verifier
      // also gets invalid_grant.
      if (it == codes_.end() || field("redirect_uri") != "corvella://auth/callback" ||
          base64url_encode(sha256(field("code_verifier"))) != it->second.challenge) {
        if (it != codes_.end()) codes_.erase(it);
        return answer(response, 400, R"({"error":"invalid_grant"})");
      }
      user_id = it->second.user_id;
      email = it->second.email;
      codes_.erase(it);
    } else if (field("grant_type") == "refresh_token") {
      auto it = refresh_tokens_.find(field("refresh_token"));
      if (it == refresh_tokens_.end()) return answer(response, 400, R"({"error":"invalid_grant"})");
      user_id = it->second.first;
      email = it->second.second;
      refresh_tokens_.erase(it); // rotation: a refresh token works once
    } else {
      return answer(response, 400, R"({"error":"unsupported_grant_type"})");
    }
  }
  // The block above has released the lock, which issue_pair_json needs to be free.
  answer(response, 200, issue_pair_json(user_id, email));
}

} // namespace corvella::testing
