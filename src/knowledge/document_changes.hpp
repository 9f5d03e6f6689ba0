#pragma once

// What the knowledge feed receives on its channel, turned into "knowledge-document-changed" for the
// page: an inserted or updated version row becomes the whole document, a deleted row and the
// "document_deleted" / "document_unshared" broadcasts name only the document's id.
//
//   handle_postgres_changes(frame.payload, events);   // a "postgres_changes" frame
//   handle_broadcast(frame.payload, events);          // a "broadcast" frame
//
// Nothing fails back to the feed: a frame that cannot be used is logged and dropped. Log lines name
// kinds and ids; a row's content (document text) reaches the log only at debug level and only when
// content logging is switched on.

#include <optional>
#include <string>
#include <string_view>

#include "knowledge/knowledge_records.hpp"
#include "util/event_sink.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::knowledge {

inline constexpr std::string_view kDocumentChangedEvent = "knowledge-document-changed";
inline constexpr std::string_view kVersionsTable = "kb_entry_versions";

// The payload of "knowledge-document-changed": INSERT and UPDATE carry the document, DELETE and UNSHARE
// the document's id; the other member is null.
struct KnowledgeRealtimeEvent {
  std::string event_type;
  std::optional<KnowledgeDocument> document;
  std::optional<std::string> document_id;

  static constexpr auto json_fields() {
    using R = KnowledgeRealtimeEvent;
    return record::describe<R>(
        "struct KnowledgeRealtimeEvent", Wording::Serde, record::required("eventType", &R::event_type),
        record::nullable("document", &R::document), record::nullable("documentId", &R::document_id));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// A version row made ready to read as a document: its "document_id" becomes "id" and its own "id"
// becomes "versionId". A row lacking either loses both; anything but an object is returned unchanged.
Json transform_postgres_row(Json row);

// The payload of a "postgres_changes" frame ({"data": change}); only changes of kb_entry_versions.
void handle_postgres_changes(const Json& payload, EventSink& events);
// The payload of a "broadcast" frame ({"event": name, "payload": {"document_id"}}).
void handle_broadcast(const Json& payload, EventSink& events);

} // namespace corvella::knowledge
