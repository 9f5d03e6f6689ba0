/*
 * Turns a user's text, inline files and dropped references into content blocks, appends them to
 * the session as one user message and writes sessions out as ordered JSON. The add methods differ
 * only in how they build the blocks; they all end in append_user, which also sets updated_at. The
 * session writer hands its messages, pending files, status and import summary to their own
 * overloads.
 */
#include "session/chat_session.hpp"

#include <array>

#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella {

namespace {

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> accepted) {
  for (auto candidate : accepted) {
    if (value == candidate) return true;
  }
  return false;
}

} // namespace

std::optional<std::string> FileAttachment::decode_content() const {
  // The comparison is exact, so "text/plain; charset=utf-8" or "Text/Plain" counts as unreadable
  // here.
  if (!is_one_of(mime_type, {"text/plain", "text/markdown", "text/csv", "text/xml", "application/json"})) {
    return std::nullopt;
  }
  auto bytes = base64_decode(base64);
  // Text in another encoding, such as Latin-1 with umlauts, yields nothing, and attachment_block
  // then only names the file.
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

ContentBlock attachment_block(FileAttachment file) {
  if (is_one_of(file.mime_type, {"image/png", "image/jpeg", "image/gif", "image/webp", "application/pdf"})) {
    // A PDF travels in the image block too, told apart by its MIME type alone. The Base64 is
    // passed on without being decoded.
    return ContentBlock{ContentBlock::Image{ImageContent{std::move(file.base64), std::move(file.mime_type)}}};
  }
  if (auto text = file.decode_content()) {
    return ContentBlock::text("[File: " + file.name + "]\n```\n" + *text + "\n```");
  }
  // Reached by other types and by text that could not be decoded. The size is the number sent with
  // the file, not a measured one.
  return ContentBlock::text("[Attached file: " + file.name + " (" + file.mime_type + ", " + std::to_string(file.size) +
                            " bytes)]");
}

std::vector<ContentBlock> user_content(const std::string& text, const std::vector<FileRefSummary>& refs) {
  std::vector<ContentBlock> content;
  if (!trim_unicode(text).empty()) content.push_back(ContentBlock::text(text));
  if (!refs.empty()) content.push_back(ContentBlock{ContentBlock::FileRefs{refs}});
  return content;
}

void ChatSession::append_user(std::vector<ContentBlock> content) {
  messages.push_back(Message::make(Role::User, std::move(content)));
  updated_at = now_utc();
}

void ChatSession::add_user_message(std::string text) {
  std::vector<ContentBlock> content;
  content.push_back(ContentBlock::text(std::move(text)));
  append_user(std::move(content));
}

void ChatSession::add_user_message_with_files(std::string text, std::vector<FileAttachment> files) {
  std::vector<ContentBlock> content;
  content.reserve(files.size() + 1);
  for (auto& file : files) content.push_back(attachment_block(std::move(file)));
  files.clear();
  // Unlike user_content, this leaves out only the empty string: a text of spaces alone still
  // becomes a block.
  if (!text.empty()) content.push_back(ContentBlock::text(std::move(text)));
  append_user(std::move(content));
}

void ChatSession::add_user_message_with_attachments(std::string text, const std::vector<FileRefSummary>& refs) {
  auto content = user_content(text, refs);
  // Returning before append_user leaves updated_at untouched as well.
  if (content.empty()) return;
  append_user(std::move(content));
}

OrderedJson to_ordered_json(const PendingFile& file) {
  return file.to_json();
}

OrderedJson to_ordered_json(const ImportSummary& s) {
  return s.to_json();
}

OrderedJson to_ordered_json(const SessionStatus& status) {
  OrderedJson out = OrderedJson::object();
  if (std::holds_alternative<SessionStatus::Active>(status.state)) {
    out["type"] = "active";
  } else if (std::holds_alternative<SessionStatus::Completed>(status.state)) {
    out["type"] = "completed";
  } else {
    out["type"] = "error";
    // Active and Completed are ruled out above, so the get finds an Error; a further alternative
    // in the variant would need its own branch, or this would throw.
    out["message"] = std::get<SessionStatus::Error>(status.state).message;
  }
  return out;
}

OrderedJson to_ordered_json(const ChatSession& session) {
  OrderedJson out = OrderedJson::object();
  out["id"] = session.id;
  out["title"] = session.title;
  out["model_id"] = session.model_id;
  out["created_at"] = rfc3339_utc(session.created_at);
  out["updated_at"] = rfc3339_utc(session.updated_at);
  OrderedJson messages = OrderedJson::array();
  for (const auto& m : session.messages) messages.push_back(to_ordered_json(m));
  out["messages"] = std::move(messages);
  OrderedJson pending = OrderedJson::array();
  for (const auto& f : session.pending_files) pending.push_back(to_ordered_json(f));
  out["pending_files"] = std::move(pending);
  out["status"] = to_ordered_json(session.status);
  // Without a summary the key is still written, as null, so the object has the same nine keys each
  // time.
  out["import_summary"] = session.import_summary ? to_ordered_json(*session.import_summary) : OrderedJson(nullptr);
  return out;
}

} // namespace corvella
