#include "notes/note_records.hpp"

namespace corvella::notes {

Json CreateNote::to_body() const {
  Json body = Json::object(); // a plain object: keys go out in ascending order
  body["id"] = id;
  body["organizationId"] = organization_id;
  body["title"] = title;
  body["contentHtml"] = content_html;
  return body;
}

Json UpdateNote::to_body() const {
  Json body = Json::object();
  body["expectedRevision"] = expected_revision;
  // Left out, never null: the service keeps what a change does not name.
  if (title) body["title"] = *title;
  if (content_html) body["contentHtml"] = *content_html;
  return body;
}

} // namespace corvella::notes
