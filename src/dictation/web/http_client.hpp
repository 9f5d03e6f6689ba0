#pragma once

// The dictation module's one HTTP client and the person's access to the web platform that every
// dictation web call shares: the ticket, relay-pass and release calls, the relay's health check, the
// history and the vocabulary.
//
//   const DictationAccess access = program_dictation_access();
//   DictationCall call{"GET", url, token};
//   auto answer = access.http->send(call);     // the bearer token goes only into the header
//
// Every call sets its own time limit, which covers the whole exchange including the answer's body. The
// bearer token is sent in the Authorization header and nowhere else: this layer logs no header, and
// the HTTP layer's error texts name the URL without its query and never a header.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "errors/app_error.hpp"
#include "http/http.hpp"
#include "http/url.hpp"
#include "web_api/web_access.hpp"

namespace corvella::dictation {

// One request of a dictation web call.
struct DictationCall {
  std::string method = "GET";
  std::string url;
  // Sent as "Authorization: Bearer {}"; none sends no Authorization header.
  std::optional<std::string> bearer;
  // Sent as the body with "Content-Type: application/json".
  std::optional<std::string> json_body;
  // The whole exchange; zero takes the client's request limit.
  std::chrono::milliseconds timeout{0};
  // A health check sends the relay's token and must not follow the relay to another host.
  bool follow_redirects = true;
};

class DictationHttp {
 public:
  // `request_limit` is the limit of every call that names none of its own (10 seconds in the program;
  // tests choose a short one). `ca_file`: the only authorities to trust for https, empty for the system's.
  explicit DictationHttp(std::chrono::milliseconds request_limit = std::chrono::seconds(10), std::string ca_file = {});

  std::chrono::milliseconds request_limit() const { return request_limit_; }
  Result<HttpResponse, HttpError> send(const DictationCall& call) const;

 private:
  std::chrono::milliseconds request_limit_;
  std::string ca_file_;
};

// The process-wide client, made on first use (racing first uses get the same one).
std::shared_ptr<const DictationHttp> dictation_http();

// What a dictation web call needs: the person's token, the web platform's base URL and the client.
struct DictationAccess {
  web_api::WebAccess web;
  std::shared_ptr<const DictationHttp> http;

  // The web platform base URL parsed; none when it cannot serve as a base.
  std::optional<WebUrl> base() const { return WebUrl::parse(web.web_base); }
};

// get_valid_access_token, the run environment's web platform URL (which must be set) and dictation_http().
DictationAccess program_dictation_access();

// An absolute path of the web platform (with an optional query) on the base's scheme, host and port;
// the base's own path, query and fragment are dropped. None when no address can be formed.
std::optional<std::string> web_address(const DictationAccess& access, std::string_view absolute_path);

} // namespace corvella::dictation
