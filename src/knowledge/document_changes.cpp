/*
 * Turns realtime frames about knowledge documents into one kind of event for the page.
 * handle_postgres_changes unwraps the frame's data, drops changes of other tables and passes
 * inserts and updates to row_changed and deletes to row_deleted, while handle_broadcast maps two
 * broadcast names to events of their own. These paths end in emit_event, which turns an exception
 * from the sink into text, so a failing sink leads to a log line and does not reach the feed. No
 * state is kept between calls, so each frame stands alone.
 */
#include "knowledge/document_changes.hpp"

#include <exception>

#include <spdlog/spdlog.h>

#include "errors/app_error.hpp"
#include "realtime/feed_records.hpp"
#include "util/text.hpp"

namespace corvella::knowledge {

namespace {

constexpr std::string_view kDeleteTag = "[CORE] [REALTIME] [DELETE]";

// Emits one event; the event system's failure comes back as its text.
std::optional<std::string> emit_event(EventSink& events, const KnowledgeRealtimeEvent& event) {
  try {
    events.emit(kDocumentChangedEvent, event.to_json());
    return std::nullopt;
  } catch (const std::exception& e) {
    // The text is copied out because what() points into the exception, which ends with the
    // handler.
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown failure");
  }
}

// The member names of a value, for log lines that must not show the values themselves.
std::string member_names(const Json& value) {
  // Anything but an object reads None, while an object without members gives [].
  if (!value.is_object()) return "None";
  std::string names;
  for (const auto& [key, member] : value.items()) {
    if (!names.empty()) names += ", ";
    names += quoted_text(key);
  }
  return "[" + names + "]";
}

// A missing key, a null and a value of another type all come back as nullopt, so callers need a
// single test before they use the text.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string first_eight(const std::string& id) {
  // Counted in characters, so a multi-byte one is never cut.
  std::size_t at = 0;
  // Eight two-byte characters give 16 bytes and eight ASCII ones give 8; an id with fewer
  // characters ends the loop early and is returned whole.
  for (int count = 0; count < 8 && at < id.size(); ++count) at += decode_utf8_char(id, at).length;
  return id.substr(0, at);
}

// Tells present from absent even with content logging off, without the value itself reaching the
// log.
std::string shown(const std::optional<std::string>& value) {
  return log_tool_content() ? optional_text(value) : (value ? "Some(<hidden>)" : "None");
}

// With content logging off only the number of tags shows, so three tags read Some(<3 tags>).
std::string shown_tags(const std::optional<std::vector<std::string>>& tags) {
  if (!tags) return "None";
  if (!log_tool_content()) return fmt::format("Some(<{} tags>)", tags->size());
  std::string out;
  for (const auto& tag : *tags) {
    if (!out.empty()) out += ", ";
    out += quoted_text(tag);
  }
  return "Some([" + out + "])";
}

// Serves INSERT and UPDATE alike: the caller has already narrowed the type to these two, so
// whatever is not UPDATE counts as INSERT. A change without a new row is dropped with no log line.
void row_changed(const realtime::PostgresChange& change, EventSink& events) {
  const bool update = change.type == "UPDATE";
  const std::string_view kind = update ? "UPDATE" : "INSERT";
  if (!change.record) return;
  const Json& row = *change.record;
  // The transform works on a copy, so row keeps its database names and the failure lines below can
  // still report the version's own id.
  auto document = KnowledgeDocument::read(transform_postgres_row(row));
  if (!document) {
    spdlog::error("[KNOWLEDGE-REALTIME] Failed to parse {} document: {}", kind, document.error().message);
    spdlog::error("[KNOWLEDGE-REALTIME] Raw record that failed to parse: {} (version {})", member_names(row),
                  optional_text(text_member(row, "id")));
    const std::string text = row.dump(2);
    spdlog::debug("[KNOWLEDGE-REALTIME] Raw record content:{}", LoggableContent(text));
    return;
  }
  if (update) {
    spdlog::info("[KNOWLEDGE-REALTIME] Document updated: {}", escaped_text(document->id));
    spdlog::debug(
        "[FIELD AUDIT] doc_id={} fields={{ title={}, format={}, tags={} }} computed={{ org={}, owner={}, email={}, "
        "shared={} }}",
        escaped_text(document->id), shown(document->title), quoted_text(document->content_format),
        shown_tags(document->tags), optional_text(document->organization_id), document->is_owner,
        shown(document->created_by_email), document->is_shared);
  } else {
    spdlog::info("[KNOWLEDGE-REALTIME] Document inserted: {}", escaped_text(document->id));
  }
  // The document is moved into the event here, so log lines that read it have to stay above.
  const KnowledgeRealtimeEvent event{std::string(kind), std::move(document).value(), std::nullopt};
  if (auto failed = emit_event(events, event)) {
    spdlog::error("[KNOWLEDGE-REALTIME] Failed to emit document-changed: {}", *failed);
    return;
  }
  if (update) spdlog::info("[KNOWLEDGE-REALTIME] ✅ Successfully emitted UPDATE event to frontend");
}

// Works from the old row, since a deleted one has no new values. By default PostgreSQL puts only
// the primary key there, so a column outside the key, such as document_id, can be absent unless
// the table's replica identity is widened.
void row_deleted(const realtime::PostgresChange& change, EventSink& events) {
  spdlog::info("{} ⚡ Postgres DELETE event received", kDeleteTag);
  if (!change.old_record) {
    spdlog::warn("{} ❌ DELETE event missing old_record", kDeleteTag);
    return;
  }
  const Json& old = *change.old_record;
  const auto document_id = text_member(old, "document_id");
  spdlog::info("{} 📦 Raw Postgres payload:", kDeleteTag);
  spdlog::info("{}     - id (version PK): {}", kDeleteTag, optional_text(text_member(old, "id")));
  spdlog::info("{}     - document_id (logical): {}", kDeleteTag, optional_text(document_id));
  if (!document_id) {
    spdlog::warn("{} ❌ DELETE event missing document_id field", kDeleteTag);
    spdlog::warn("{}     Available fields: {}", kDeleteTag, member_names(old));
    return;
  }
  const std::string id = escaped_text(*document_id);
  // Shortened before escaping, so the cut cannot fall inside an escape sequence.
  const std::string short_id = escaped_text(first_eight(*document_id));
  spdlog::info("{} ✅ Extracted document_id: {} (first 8: {})", kDeleteTag, id, short_id);
  spdlog::info("{} 📡 Emitting IPC event to Desktop:", kDeleteTag);
  spdlog::info("{}     - event_type: DELETE", kDeleteTag);
  spdlog::info("{}     - document_id: {} (first 8: {})", kDeleteTag, id, short_id);
  // The event carries the raw id; the escaped forms serve the log alone.
  if (auto failed = emit_event(events, {"DELETE", std::nullopt, *document_id})) {
    spdlog::error("{} ❌ Failed to emit IPC event: {}", kDeleteTag, *failed);
    return;
  }
  spdlog::info("{} ✅ IPC event emitted successfully", kDeleteTag);
}

} // namespace

// For example {"id": "v1", "document_id": "d1", "title": "T"} becomes {"id": "d1", "versionId":
// "v1", "title": "T"}; other members keep their names.
Json transform_postgres_row(Json row) {
  if (!row.is_object()) return row;
  const auto take = [&row](const char* key) -> std::optional<Json> {
    const auto found = row.find(key);
    if (found == row.end()) return std::nullopt;
    // Moved out before the erase, which invalidates the iterator.
    Json value = std::move(*found);
    row.erase(key);
    return value;
  };
  // Both values are taken out before either is written back, because "id" is a source as well as a
  // target name: writing document_id there first would overwrite the version's id.
  auto version_id = take("id");
  auto document_id = take("document_id");
  if (version_id && document_id) {
    row["id"] = std::move(*document_id);
    row["versionId"] = std::move(*version_id);
  }
  return row;
}

void handle_postgres_changes(const Json& payload, EventSink& events) {
  spdlog::info("[KNOWLEDGE-REALTIME] postgres_changes event received!");
  const auto data = payload.is_object() ? payload.find("data") : payload.end();
  // end() stands in for a payload that is not an object, and data is dereferenced only past this
  // test.
  if (!payload.is_object() || data == payload.end()) {
    spdlog::warn("[KNOWLEDGE-REALTIME] No 'data' field in postgres_changes payload");
    return;
  }
  spdlog::info("[KNOWLEDGE-REALTIME] Event data: {}", member_names(*data));
  const std::string data_text = data->dump();
  spdlog::debug("[KNOWLEDGE-REALTIME] Event data content:{}", LoggableContent(data_text));
  auto change = realtime::PostgresChange::read(*data);
  if (!change) {
    spdlog::warn("[KNOWLEDGE-REALTIME] Failed to parse PostgresChange from data");
    return;
  }
  spdlog::info("[KNOWLEDGE-REALTIME] Parsed change: table={}, type={}", escaped_text(change->table),
               escaped_text(change->type));
  // Tested before the type, so a delete in another table never reaches row_deleted and is not
  // announced as a deleted document.
  if (change->table != kVersionsTable) {
    spdlog::warn("[KNOWLEDGE-REALTIME] Ignoring change for table: {}", escaped_text(change->table));
    return;
  }
  if (change->type == "INSERT" || change->type == "UPDATE") return row_changed(*change, events);
  if (change->type == "DELETE") return row_deleted(*change, events);
  spdlog::trace("[KNOWLEDGE-REALTIME] Unhandled change type: {}", escaped_text(change->type));
}

// Reads two levels: the name from the outer "event", the id from the object under "payload". An
// outer name of document_unshared with an inner document_id of "d1" is emitted as UNSHARE for
// "d1". Any other name is dropped without a warning.
void handle_broadcast(const Json& payload, EventSink& events) {
  spdlog::info("[KNOWLEDGE-REALTIME] broadcast event received!");
  const auto name = text_member(payload, "event");
  if (!name) return;
  // Both views are set to string literals, so they stay valid for the log lines after the emit.
  std::string_view kind;
  std::string_view broadcast;
  if (*name == "document_deleted") {
    kind = "DELETE";
    broadcast = "document_deleted";
  } else if (*name == "document_unshared") {
    kind = "UNSHARE";
    broadcast = "document_unshared";
  } else {
    return;
  }
  // text_member found a string in payload above, so it is known to be an object here.
  const auto inner = payload.find("payload");
  const auto document_id = inner != payload.end() ? text_member(*inner, "document_id") : std::nullopt;
  if (!document_id) {
    spdlog::warn("[KNOWLEDGE-REALTIME] {} broadcast missing document_id in payload.payload", broadcast);
    return;
  }
  spdlog::info("[KNOWLEDGE-REALTIME] Broadcasting {} for document_id: {}", kind, escaped_text(*document_id));
  if (auto failed = emit_event(events, {std::string(kind), std::nullopt, *document_id})) {
    spdlog::error("[KNOWLEDGE-REALTIME] Failed to emit broadcast {} event: {}", kind, *failed);
    return;
  }
  spdlog::info("[KNOWLEDGE-REALTIME] Successfully emitted broadcast {} event to frontend", kind);
}

} // namespace corvella::knowledge
