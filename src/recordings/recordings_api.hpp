#pragma once

// The gate to the web platform's note-recording API under "api/notes": exactly ten method-and-path
// forms (nine kinds; the audio call with or without "download=1") pass, each with the person's bearer
// token. Also the rules of the recording download: the name suggested in the save dialog and the check
// that a download address belongs to the backend project's own storage.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "http/url.hpp"
#include "util/json.hpp"
#include "web_api/forward.hpp"

namespace corvella::recordings {

// An admitted call; ids are UUIDs in canonical form (a note id for List and Prepare, a recording id for
// the others but Capability).
struct RecordingsRoute {
  enum class Kind { Capability, List, Get, Audio, Inserted, Transcribe, Delete, Prepare, Uploaded };
  Kind kind = Kind::Capability;
  std::string id;
  bool download = false; // Audio only: "?download=1"

  // "capability", "list", "get", "audio", "inserted", "transcribe", "delete", "prepare", "uploaded".
  std::string_view label() const;
  bool operator==(const RecordingsRoute&) const = default;
};

// The call the method and path name, or Validation "not a recording request: {method} {path}".
AppResult<RecordingsRoute> route(std::string_view method, std::string_view path);
// The canonical UUID, or Validation "recording id is not a UUID".
AppResult<std::string> uuid(std::string_view text);
// Transcribe and Prepare need a JSON object body of at most 4096 bytes; the others take none.
AppResult<std::optional<Json>> checked_body(const RecordingsRoute& route, const std::optional<std::string>& body);
// The route's path resolved against the web platform base URL. Internal "web platform URL is invalid" /
// "recording URL could not be built".
AppResult<std::string> recordings_url(std::string_view base, const RecordingsRoute& route);
// "[RECORDINGS] {method} {label} -> {status or "no answer"} in {ms} ms".
std::string request_log_line(std::string_view method, const RecordingsRoute& route, std::optional<std::uint16_t> status,
                             std::chrono::nanoseconds elapsed);

// The whole command: route, body, URL, then one forwarded call (20 seconds at most).
AppResult<web_api::WebAnswer> recordings_request(const web_api::WebAccess& access, std::string_view method,
                                                 std::string_view path, const std::optional<std::string>& body);

// The name the save dialog suggests for a file name from the backend: its part after the last "/" or
// "\", without control characters, trimmed, without leading dots, at most 120 characters; "recording"
// when nothing is left. It can name no other folder.
std::string suggested_file_name(std::string_view file_name);

// The download address when it is an https URL on the backend project's host and port without user
// information; else Validation "not a download from this app's storage".
AppResult<WebUrl> allowed_download_url(std::string_view text, std::string_view backend_url);

} // namespace corvella::recordings
