#pragma once

// The one way notes requests reach the web platform's notes service: send one authenticated request,
// judge its answer, turn a refusal into the command's error.
//
//   NotesClient client(notes_access());
//   auto url = TRY(notes_url(client.web_base(), NotesRoute{NotesRoute::Item{id}}));
//   auto response = TRY(client.send("GET", url, "note", std::nullopt));
//   auto note = TRY(client.json<Note>(response, "note"));
//
// Each request fetches the person's token afresh (renewed first when it is about to expire), is sent
// once, without retry, and writes one log line naming the method, the label, the status and the time
// taken: never the URL (its query holds the organisation and the cursor), a note id, a body or the
// token. The one URL this module logs is the web platform base URL, when a server answers as one
// without the notes API.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "errors/app_error.hpp"
#include "util/json.hpp"

namespace corvella::notes {

// What the notes requests need of the run environment and the sign-in. The program's access reads
// both afresh on every request; tests point it at their own server.
struct NotesAccess {
  std::function<std::string()> web_base;                        // the web platform URL without trailing "/"
  std::function<AppResult<std::string>()> access_token;         // Unauthorized when nobody is signed in
  std::chrono::milliseconds timeout = std::chrono::seconds(15); // the whole request, body included
};

// The run environment's web platform URL and get_valid_access_token, 15 seconds per request.
NotesAccess notes_access();

// An answer of the service, whatever its status. The body is absent when it broke off (the transport
// failed or the time ran out after the head arrived).
struct NotesResponse {
  std::uint16_t status = 0;
  std::optional<std::string> body;

  bool ok() const { return status >= 200 && status < 300; }
};

class NotesClient {
 public:
  explicit NotesClient(NotesAccess access) : access_(std::move(access)) {}

  std::string web_base() const { return access_.web_base(); }

  // Sends one request with the bearer token; the body, when given, as compact JSON. Only a PATCH
  // labelled "note" (an update of a note) carries "X-Editor-Images: 1". Without a token nothing is sent
  // or logged. No answer: Network "notes request timed out" for the time-out, "notes request could not
  // reach the server" for any other transport failure.
  AppResult<NotesResponse> send(std::string_view method, const std::string& url, std::string_view label,
                                const std::optional<Json>& body) const;

  // The record of a 2xx answer; `failure` for any other. A body that broke off or does not fit the
  // record: Network "the notes API sent an answer this app cannot read", logged with the label only.
  template <typename Record>
  AppResult<Record> json(const NotesResponse& response, std::string_view label) const {
    if (!response.ok()) return fail(failure(response));
    if (response.body) {
      auto record = read_json_text<Record>(*response.body);
      if (record) return std::move(record).value();
    }
    return fail(unreadable_answer(label));
  }

  // The error of an answer outside 200..299 (classify_failure on its body, empty when it broke off).
  AppError failure(const NotesResponse& response) const;

 private:
  static AppError unreadable_answer(std::string_view label);

  NotesAccess access_;
};

// The request body's text; Internal with the JSON writer's text when it cannot be written.
AppResult<std::string> body_text(const Json& body);

} // namespace corvella::notes
