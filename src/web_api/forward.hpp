#pragma once

// The forwarding step that the images and the recordings proxies share: one call of the web platform
// with the person's bearer token, answered with its status and JSON body whatever the status (the front
// end judges 4xx and 5xx itself). Also the request gate's pieces both proxies use: the front end's
// path taken apart, and the check of a JSON object body.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/app_error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "web_api/web_access.hpp"

namespace corvella::web_api {

// What a proxied call returns to the front end: {"status", "body"} in this order; the body is null when
// it is empty, not JSON, or could not be read to its end.
struct WebAnswer {
  std::uint16_t status = 0;
  Json body;

  static constexpr auto json_fields() {
    using R = WebAnswer;
    return record::describe<R>("WebAnswer", Wording::Named, record::required("status", &R::status),
                               record::required("body", &R::body));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const WebAnswer&) const = default;
};

// The log line of one call: method text, status (none when no answer came), elapsed time.
using RequestLogLine =
    std::function<std::string(std::string_view method, std::optional<std::uint16_t> status, std::chrono::nanoseconds)>;

struct Forwarded {
  std::string method; // as the front end sent it; "DELETE" and "POST" are sent so, any other as GET
  std::string url;    // complete
  std::optional<Json> body;
  std::string kind; // "image" or "recording", for the error texts
  std::chrono::milliseconds timeout{0};
};

// Fetches the token (its error unchanged, nothing sent), sends, writes the log line (info with a status,
// warn without), and answers. Network "{kind} request timed out" / "{kind} request could not reach the
// server" when no answer came.
AppResult<WebAnswer> forward(const WebAccess& access, const Forwarded& call, const RequestLogLine& log_line);

// The front end's relative path taken apart: the resource path's segments split at every "/" (empty ones
// kept) and the query after the first "?" (a "?" with nothing after it is an empty query).
struct RequestPath {
  std::vector<std::string_view> segments;
  std::optional<std::string_view> query;
};
RequestPath split_request_path(std::string_view path);

// The texts of a body check.
struct BodyRule {
  std::string_view missing;    // no body given
  std::string_view too_large;  // more than 4096 bytes
  std::string_view not_object; // not JSON, or JSON other than an object
};
inline constexpr std::size_t kMaxRequestBody = 4096;

// A body that must be present, at most 4096 bytes (checked before parsing) and a JSON object.
AppResult<Json> checked_object_body(const std::optional<std::string>& body, const BodyRule& rule);

// A relative reference of the route resolved against the web platform base URL (a path in the base
// loses its last segment). Internal "web platform URL is invalid" when the base does not parse,
// "{kind} URL could not be built" when the reference cannot be resolved.
AppResult<std::string> resolved_url(std::string_view base, std::string_view reference, std::string_view kind);

// "{tag} {method} {label} -> {status or "no answer"} in {ms} ms", the request line of the gates.
std::string gate_log_line(std::string_view tag, std::string_view method, std::string_view label,
                          std::optional<std::uint16_t> status, std::chrono::nanoseconds elapsed);

// Whole milliseconds, rounded down.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed);

} // namespace corvella::web_api
