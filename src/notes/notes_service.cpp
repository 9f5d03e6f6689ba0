/*
 * Turns each notes operation into one HTTP exchange through a fixed chain: canonical ids first,
 * then the body, the URL, the send and the reading of the answer. A failing step returns its error
 * at once, so the later steps never run. The methods share only the client, which supplies the
 * base URL and judges the status before a record is read.
 */
#include "notes/notes_service.hpp"

#include "notes/note_requests.hpp"

namespace corvella::notes {

namespace {

NotesRoute item(std::string id) {
  return NotesRoute{NotesRoute::Item{std::move(id)}};
}

} // namespace

AppResult<NotesPage> NotesService::list(const std::string& organization_id, const std::optional<std::string>& query,
                                        const std::optional<std::string>& cursor) const {
  const std::string organization = TRY(parse_id("organization", organization_id));
  const auto request = TRY(notes_list_request(client_.web_base(), organization, query, cursor));
  const auto response = TRY(client_.send(request.method(), request.url, request.label(), request.body));
  return client_.json<NotesPage>(response, request.label());
}

AppResult<std::optional<Note>> NotesService::get(const std::string& id) const {
  const std::string note_id = TRY(parse_id("note", id));
  const std::string url = TRY(notes_url(client_.web_base(), item(note_id)));
  const auto response = TRY(client_.send("GET", url, "note", std::nullopt));
  auto note = client_.json<Note>(response, "note");
  // Only a 404 whose body carries the error "not_found" becomes an empty result; a 404 with an
  // HTML page is Unavailable and stays an error.
  if (!note && note.error().notes_failure() == NotesFailure::NotFound) return std::optional<Note>{};
  if (!note) return fail(std::move(note).error());
  return std::optional<Note>{std::move(note).value()};
}

AppResult<Note> NotesService::create(CreateNote note) const {
  // Both ids are overwritten before to_body runs, so the body is built from the canonical forms.
  note.id = TRY(parse_id("note", note.id));
  note.organization_id = TRY(parse_id("organization", note.organization_id));
  const Json body = note.to_body();
  // Written here so that a body that cannot be written is refused before the URL and the token.
  TRY(body_text(body));
  const std::string url = TRY(notes_url(client_.web_base(), NotesRoute{NotesRoute::Collection{}}));
  const auto response = TRY(client_.send("POST", url, "collection", body));
  return client_.json<Note>(response, "collection");
}

AppResult<NoteSaved> NotesService::update(const std::string& id, const UpdateNote& patch) const {
  const std::string note_id = TRY(parse_id("note", id));
  const Json body = patch.to_body();
  TRY(body_text(body));
  const std::string url = TRY(notes_url(client_.web_base(), item(note_id)));
  // PATCH together with the label "note" makes send add X-Editor-Images, so another label here
  // would drop that header, not just change the log line.
  const auto response = TRY(client_.send("PATCH", url, "note", body));
  return client_.json<NoteSaved>(response, "note");
}

AppResult<void> NotesService::remove(const std::string& id) const {
  const std::string note_id = TRY(parse_id("note", id));
  const std::string url = TRY(notes_url(client_.web_base(), item(note_id)));
  // A body that breaks off after the head still yields a response with its status, so a 200 cut
  // short counts as removed.
  const auto response = TRY(client_.send("DELETE", url, "note", std::nullopt));
  // Success needs no body: whatever a 2xx carries is not read.
  if (!response.ok()) return fail(client_.failure(response));
  return {};
}

} // namespace corvella::notes
