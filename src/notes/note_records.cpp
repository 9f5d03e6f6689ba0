#include "notes/note_records.hpp"

namespace corvella::notes {

namespace {

Result<RecordReader, JsonError> object_of(const Json& value, std::string_view what) {
  return RecordReader::object(value, what, Wording::Named);
}

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

} // namespace

Result<Note, JsonError> Note::read(const Json& value) {
  const auto r = TRY(object_of(value, "Note"));
  Note note;
  note.id = TRY(r.required<std::string>("id"));
  note.organization_id = TRY(r.required<std::string>("organizationId"));
  note.title = TRY(r.required<std::string>("title"));
  note.content_html = TRY(r.required<std::string>("contentHtml"));
  note.revision = TRY(r.required<std::int64_t>("revision"));
  note.created_at = TRY(r.required<std::string>("createdAt"));
  note.updated_at = TRY(r.required<std::string>("updatedAt"));
  return note;
}

OrderedJson Note::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["organizationId"] = organization_id;
  out["title"] = title;
  out["contentHtml"] = content_html;
  out["revision"] = revision;
  out["createdAt"] = created_at;
  out["updatedAt"] = updated_at;
  return out;
}

Result<NoteSummary, JsonError> NoteSummary::read(const Json& value) {
  const auto r = TRY(object_of(value, "NoteSummary"));
  NoteSummary summary;
  summary.id = TRY(r.required<std::string>("id"));
  summary.title = TRY(r.required<std::string>("title"));
  summary.preview = TRY(r.required<std::string>("preview"));
  summary.updated_at = TRY(r.required<std::string>("updatedAt"));
  summary.cover_image_id = TRY(r.optional<std::string>("coverImageId"));
  return summary;
}

OrderedJson NoteSummary::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["title"] = title;
  out["preview"] = preview;
  out["updatedAt"] = updated_at;
  out["coverImageId"] = optional_text(cover_image_id);
  return out;
}

Result<NotesPage, JsonError> NotesPage::read(const Json& value) {
  const auto r = TRY(object_of(value, "NotesPage"));
  NotesPage page;
  page.notes = TRY(r.required<std::vector<NoteSummary>>("notes"));
  page.next_cursor = TRY(r.optional<std::string>("nextCursor"));
  return page;
}

OrderedJson NotesPage::to_json() const {
  OrderedJson entries = OrderedJson::array();
  for (const auto& summary : notes) entries.push_back(summary.to_json());
  OrderedJson out = OrderedJson::object();
  out["notes"] = std::move(entries);
  out["nextCursor"] = optional_text(next_cursor);
  return out;
}

Result<NoteSaved, JsonError> NoteSaved::read(const Json& value) {
  const auto r = TRY(object_of(value, "NoteSaved"));
  NoteSaved saved;
  saved.revision = TRY(r.required<std::int64_t>("revision"));
  saved.updated_at = TRY(r.required<std::string>("updatedAt"));
  return saved;
}

OrderedJson NoteSaved::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["revision"] = revision;
  out["updatedAt"] = updated_at;
  return out;
}

Result<CreateNote, JsonError> CreateNote::read(const Json& value) {
  const auto r = TRY(object_of(value, "CreateNote"));
  CreateNote note;
  note.id = TRY(r.required<std::string>("id"));
  note.organization_id = TRY(r.required<std::string>("organizationId"));
  note.title = TRY(r.required<std::string>("title"));
  note.content_html = TRY(r.required<std::string>("contentHtml"));
  return note;
}

Json CreateNote::to_body() const {
  Json body = Json::object(); // a plain object: keys go out in ascending order
  body["id"] = id;
  body["organizationId"] = organization_id;
  body["title"] = title;
  body["contentHtml"] = content_html;
  return body;
}

Result<UpdateNote, JsonError> UpdateNote::read(const Json& value) {
  const auto r = TRY(object_of(value, "UpdateNote"));
  UpdateNote update;
  update.expected_revision = TRY(r.required<std::int64_t>("expectedRevision"));
  update.title = TRY(r.optional<std::string>("title"));
  update.content_html = TRY(r.optional<std::string>("contentHtml"));
  return update;
}

Json UpdateNote::to_body() const {
  Json body = Json::object();
  body["expectedRevision"] = expected_revision;
  // Left out, never null: the service keeps what a change does not name.
  if (title) body["title"] = *title;
  if (content_html) body["contentHtml"] = *content_html;
  return body;
}

Result<ApiErrorBody, JsonError> ApiErrorBody::read(const Json& value) {
  const auto r = TRY(object_of(value, "ApiErrorBody"));
  return ApiErrorBody{TRY(r.required<std::string>("error"))};
}

} // namespace corvella::notes
