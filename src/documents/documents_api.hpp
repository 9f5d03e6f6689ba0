#pragma once

// The pure half of the documents proxy: the addressed resource of the web platform's documents API,
// its URL, the URL of a capability procedure of the backend, the id checks, and the texts of the log
// lines. Nothing here sends, logs or touches a file.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/app_error.hpp"
#include "errors/ids.hpp"
#include "http/url.hpp"
#include "util/json.hpp"

namespace corvella::documents {

// The resource one request addresses; ids are canonical UUIDs.
struct DocumentsRoute {
  enum class Kind { Collection, Document, Edit, Share };
  Kind kind = Kind::Collection;
  std::string id;
  std::optional<std::string> version_id; // Edit only

  // "collection", "document", "edit", "share": what the log line names.
  std::string_view label() const;

  static DocumentsRoute collection() { return {Kind::Collection, {}, std::nullopt}; }
  static DocumentsRoute document(std::string id) { return {Kind::Document, std::move(id), std::nullopt}; }
  static DocumentsRoute edit(std::string id, std::optional<std::string> version = std::nullopt) {
    return {Kind::Edit, std::move(id), std::move(version)};
  }
  static DocumentsRoute share(std::string id) { return {Kind::Share, std::move(id), std::nullopt}; }
};

// The most ids one capability request names.
inline constexpr std::size_t kMaxCapabilityIds = 100;

// The URL without query and fragment, when it can serve as a base; else Config "the {label} URL is not
// a valid base URL".
AppResult<WebUrl> base_url(std::string_view text, std::string_view label);
// The web platform base (its path kept, one final empty segment dropped) followed by "api",
// "knowledge", "documents" and the route's segments, each a percent-encoded segment; "versionId" as the
// only query of an edit with a version.
AppResult<std::string> documents_url(std::string_view base, const DocumentsRoute& route);
// The backend project URL followed by "rest", "v1", "rpc" and the procedure's name.
AppResult<std::string> rpc_url(std::string_view base, std::string_view name);

// The one id check (errors/ids.hpp).
using corvella::parse_id;
// parse_id over a list, in order, stopping at the first failure; more than 100 ids fail first with
// Validation "more than 100 {kind} ids in one request".
AppResult<std::vector<std::string>> parse_ids(std::string_view kind, const std::vector<std::string>& ids);

// The first element of a non-empty array; null for anything else.
Json first_row(const Json& value);

// "[DOCUMENTS] {method} {label} → {status or "no response"} in {ms}ms"; never a URL or an id.
std::string request_log_line(std::string_view method, std::string_view label, std::optional<std::uint16_t> status,
                             std::chrono::nanoseconds elapsed);
// The warning of a request the front end refused to send; a reason other than the front end's five
// codes is written as "unknown".
std::string refusal_log_line(std::string_view reason);

} // namespace corvella::documents
