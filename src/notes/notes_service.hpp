#pragma once

// The five notes operations behind the notes commands: list or search, read, create, update, remove.
// Each checks the ids it is given (the canonical form goes into the URL and the body), builds exactly
// one request and sends it through NotesClient; nothing is kept, cached or retried, and nothing is
// logged beyond the client's request line. Id and URL faults end an operation before anything is sent.

#include <optional>
#include <string>

#include "notes/note_records.hpp"
#include "notes/notes_client.hpp"

namespace corvella::notes {

class NotesService {
 public:
  explicit NotesService(NotesAccess access) : client_(std::move(access)) {}

  // A search when `query` is given and not empty (untrimmed), else a page of the organisation's list;
  // `cursor` is the previous page's nextCursor, passed on unchanged.
  AppResult<NotesPage> list(const std::string& organization_id, const std::optional<std::string>& query,
                            const std::optional<std::string>& cursor) const;
  // None when the service reports the note not found (its own "not_found" answer).
  AppResult<std::optional<Note>> get(const std::string& id) const;
  // The note as the service created it; the front end chose its id.
  AppResult<Note> create(CreateNote note) const;
  // A stale expectedRevision is refused by the service: Notes Conflict.
  AppResult<NoteSaved> update(const std::string& id, const UpdateNote& patch) const;
  // A note the service does not know: Notes NotFound.
  AppResult<void> remove(const std::string& id) const;

 private:
  NotesClient client_;
};

} // namespace corvella::notes
