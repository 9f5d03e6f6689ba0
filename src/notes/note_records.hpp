#pragma once

// The records of the web platform's notes service, in the exact JSON forms in which they travel between
// the front end, the program and the service. Every key is camelCase, the same in both directions.
//
// Reading (a service answer, or a command argument): keys a record does not know are passed over; a
// missing required key, a key given twice or a value of the wrong JSON type makes the whole read fail;
// an optional key may be missing or null, both meaning absent. Integers must be written as integers (no
// fraction, no exponent). Ids and time stamps stay the texts the service sent, never parsed.
//
// Writing: toward the front end the keys go out in the order of the fields below; the two request
// bodies (CreateNote, UpdateNote) are JSON objects whose keys go out in ascending key order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::notes {

// One whole note: the answer to a read and to a create.
struct Note {
  std::string id;
  std::string organization_id;
  std::string title;
  std::string content_html;
  std::int64_t revision = 0;
  std::string created_at;
  std::string updated_at;

  static constexpr auto json_fields() {
    using R = Note;
    return record::describe<R>(
        "Note", Wording::Named, record::required("id", &R::id), record::required("organizationId", &R::organization_id),
        record::required("title", &R::title), record::required("contentHtml", &R::content_html),
        record::required("revision", &R::revision), record::required("createdAt", &R::created_at),
        record::required("updatedAt", &R::updated_at));
  }
  static Result<Note, JsonError> read(const Json& value) { return record::read<Note>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const Note&) const = default;
};

// One entry of a page of notes.
struct NoteSummary {
  std::string id;
  std::string title;
  std::string preview;
  std::string updated_at;
  std::optional<std::string> cover_image_id;

  static constexpr auto json_fields() {
    using R = NoteSummary;
    return record::describe<R>("NoteSummary", Wording::Named, record::required("id", &R::id),
                               record::required("title", &R::title), record::required("preview", &R::preview),
                               record::required("updatedAt", &R::updated_at),
                               record::nullable("coverImageId", &R::cover_image_id));
  }
  static Result<NoteSummary, JsonError> read(const Json& value) { return record::read<NoteSummary>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const NoteSummary&) const = default;
};

// One page of a list or a search; `next_cursor` asks for the next page, none on the last.
struct NotesPage {
  std::vector<NoteSummary> notes;
  std::optional<std::string> next_cursor;

  static constexpr auto json_fields() {
    using R = NotesPage;
    return record::describe<R>("NotesPage", Wording::Named, record::required("notes", &R::notes),
                               record::nullable("nextCursor", &R::next_cursor));
  }
  static Result<NotesPage, JsonError> read(const Json& value) { return record::read<NotesPage>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const NotesPage&) const = default;
};

// The answer to an update.
struct NoteSaved {
  std::int64_t revision = 0;
  std::string updated_at;

  static constexpr auto json_fields() {
    using R = NoteSaved;
    return record::describe<R>("NoteSaved", Wording::Named, record::required("revision", &R::revision),
                               record::required("updatedAt", &R::updated_at));
  }
  static Result<NoteSaved, JsonError> read(const Json& value) { return record::read<NoteSaved>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const NoteSaved&) const = default;
};

// A new note as the front end asks for it; the front end chooses its id.
struct CreateNote {
  std::string id;
  std::string organization_id;
  std::string title;
  std::string content_html;

  static constexpr auto json_fields() {
    using R = CreateNote;
    return record::describe<R>("CreateNote", Wording::Named, record::required("id", &R::id),
                               record::required("organizationId", &R::organization_id),
                               record::required("title", &R::title), record::required("contentHtml", &R::content_html));
  }
  static Result<CreateNote, JsonError> read(const Json& value) { return record::read<CreateNote>(value); }
  // The request body: exactly these four keys, whatever else the front end sent (a plain object: keys go
  // out in ascending order).
  Json to_body() const { return Json(record::write(*this)); }
  bool operator==(const CreateNote&) const = default;
};

// A change of an existing note, made on `expected_revision`; a title or content left out stays.
struct UpdateNote {
  std::int64_t expected_revision = 0;
  std::optional<std::string> title;
  std::optional<std::string> content_html;

  static constexpr auto json_fields() {
    using R = UpdateNote;
    return record::describe<R>("UpdateNote", Wording::Named,
                               record::required("expectedRevision", &R::expected_revision),
                               record::optional("title", &R::title), record::optional("contentHtml", &R::content_html));
  }
  static Result<UpdateNote, JsonError> read(const Json& value) { return record::read<UpdateNote>(value); }
  // The request body: "expectedRevision" always, "title" and "contentHtml" only when present (left out,
  // never null: the service keeps what a change does not name).
  Json to_body() const { return Json(record::write(*this)); }
  bool operator==(const UpdateNote&) const = default;
};

// The service's error object, {"error": "<code>"}.
struct ApiErrorBody {
  std::string error;

  static constexpr auto json_fields() {
    using R = ApiErrorBody;
    return record::describe<R>("ApiErrorBody", Wording::Named, record::required("error", &R::error));
  }
  static Result<ApiErrorBody, JsonError> read(const Json& value) { return record::read<ApiErrorBody>(value); }
};

} // namespace corvella::notes
