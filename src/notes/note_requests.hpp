#pragma once

// What a notes request is built from: the id check, the notes URLs, the list-or-search choice, the
// reading of a refusal, and the request's log line. Nothing here sends or logs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "errors/app_error.hpp"
#include "errors/ids.hpp"
#include "util/json.hpp"

namespace corvella::notes {

// The one id check (errors/ids.hpp): the refused text itself is never part of its message.
using corvella::parse_id;

// The notes resource a request addresses.
struct NotesRoute {
  // api/notes?organizationId=...[&cursor=...]
  struct List {
    std::string organization_id;
    std::optional<std::string> cursor; // left out when empty
  };
  // api/notes/search
  struct Search {};
  // api/notes (a create)
  struct Collection {};
  // api/notes/<id>
  struct Item {
    std::string note_id;
  };
  std::variant<List, Search, Collection, Item> target;
};

// The request URL below the web platform base URL. The base's own path stays in front
// (https://host/x gives https://host/x/api/notes), its query and fragment are dropped and a trailing "/"
// does not double. Path segments are percent-encoded, query values form-encoded. A base that is not an
// absolute URL with a host: Config "the web platform URL is not a valid base URL".
AppResult<std::string> notes_url(std::string_view base, const NotesRoute& route);

// {"cursor"?, "organizationId", "q"}: the cursor only when given and not empty.
Json notes_search_body(std::string_view organization_id, std::string_view query,
                       const std::optional<std::string>& cursor);

// A list (GET, no body, the cursor in the query) or a search (POST to the search endpoint, the cursor
// in the body).
struct NotesListRequest {
  enum class Kind { List, Search };
  Kind kind = Kind::List;
  std::string url;
  std::optional<Json> body; // the search body

  std::string_view method() const { return kind == Kind::Search ? "POST" : "GET"; }
  // The label the request line names it by.
  std::string_view label() const { return kind == Kind::Search ? "search" : "list"; }
};

// A search when the query is given and not empty, untrimmed (a query of spaces searches); a list
// otherwise. The organisation id has passed parse_id before.
AppResult<NotesListRequest> notes_list_request(std::string_view base, std::string_view organization_id,
                                               const std::optional<std::string>& query,
                                               const std::optional<std::string>& cursor);

// The error of an answer outside 200..299: 401 Unauthorized; 404 NotFound when the whole body (white
// space around it allowed) is the service's error object with "error" exactly "not_found", any other
// 404 Unavailable; 409 Conflict; 413 TooLarge; any other status Network "notes API answered HTTP <n>".
AppError classify_failure(std::uint16_t status, std::string_view body);

// "[NOTES] <METHOD> <label> → <status or "no response"> in <whole ms>ms". Never holds a URL.
std::string request_log_line(std::string_view method, std::string_view label, std::optional<std::uint16_t> status,
                             std::chrono::nanoseconds elapsed);

} // namespace corvella::notes
