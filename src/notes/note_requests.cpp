#include "notes/note_requests.hpp"

#include <fmt/format.h>

#include "config/environment.hpp"
#include "notes/note_records.hpp"
#include "util/encoding.hpp"
#include "util/overloaded.hpp"
#include "util/random.hpp"

namespace corvella::notes {

namespace {

constexpr std::string_view kNotFound = "not_found";

// The base as the URL parser normalised it, without query, fragment and one trailing "/".
AppResult<std::string> base_path(std::string_view base) {
  const auto parsed = parse_any_url(base);
  // A URL without a host (mailto:, data:) cannot carry our path.
  if (!parsed || parsed->host.empty()) return fail(AppError::config("the web platform URL is not a valid base URL"));
  std::string text = parsed->text;
  // The parser's text encodes '?' and '#' inside the path, so the first of them starts the query or
  // the fragment.
  if (const auto cut = text.find_first_of("?#"); cut != std::string::npos) text.erase(cut);
  if (text.ends_with('/')) text.pop_back();
  return text;
}

} // namespace

AppResult<std::string> notes_url(std::string_view base, const NotesRoute& route) {
  std::string url = TRY(base_path(base)) + "/api/notes";
  std::visit(Overloaded{
                 [&](const NotesRoute::List& list) {
                   url += "?organizationId=" + form_encode(list.organization_id);
                   if (list.cursor && !list.cursor->empty()) url += "&cursor=" + form_encode(*list.cursor);
                 },
                 [&](const NotesRoute::Search&) { url += "/search"; },
                 [&](const NotesRoute::Collection&) {},
                 [&](const NotesRoute::Item& item) { url += "/" + percent_encode_path_segment(item.note_id); },
             },
             route.target);
  return url;
}

Json notes_search_body(std::string_view organization_id, std::string_view query,
                       const std::optional<std::string>& cursor) {
  Json body = Json::object(); // a plain object: keys go out in ascending order
  body["organizationId"] = organization_id;
  body["q"] = query;
  if (cursor && !cursor->empty()) body["cursor"] = *cursor;
  return body;
}

AppResult<NotesListRequest> notes_list_request(std::string_view base, std::string_view organization_id,
                                               const std::optional<std::string>& query,
                                               const std::optional<std::string>& cursor) {
  if (query && !query->empty()) {
    auto url = TRY(notes_url(base, NotesRoute{NotesRoute::Search{}}));
    return NotesListRequest{NotesListRequest::Kind::Search, std::move(url),
                            notes_search_body(organization_id, *query, cursor)};
  }
  auto url = TRY(notes_url(base, NotesRoute{NotesRoute::List{std::string(organization_id), cursor}}));
  return NotesListRequest{NotesListRequest::Kind::List, std::move(url), std::nullopt};
}

AppError classify_failure(std::uint16_t status, std::string_view body) {
  switch (status) {
    case 401:
      return AppError::unauthorized();
    case 404: {
      // Only the service's own answer means "no such note"; a web server without the notes API answers
      // 404 to every path, and that must not read as a missing note.
      const auto error = read_json_text<ApiErrorBody>(body);
      if (error && error->error == kNotFound) return AppError::notes(NotesFailure::NotFound);
      return AppError::notes(NotesFailure::Unavailable);
    }
    case 409:
      return AppError::notes(NotesFailure::Conflict);
    case 413:
      return AppError::notes(NotesFailure::TooLarge);
    default:
      return AppError::network(fmt::format("notes API answered HTTP {}", status));
  }
}

std::string request_log_line(std::string_view method, std::string_view label, std::optional<std::uint16_t> status,
                             std::chrono::nanoseconds elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const std::string outcome = status ? std::to_string(*status) : std::string("no response");
  return fmt::format("[NOTES] {} {} \u2192 {} in {}ms", method, label, outcome, ms);
}

} // namespace corvella::notes
