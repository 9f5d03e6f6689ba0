#pragma once

// ChatSession: one conversation in memory, built from a stored session row, with the operations that
// append the user's new message at the start of a turn; and the records that arrive with that message
// (files sent inline, dropped file references).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/message.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/time.hpp"

namespace corvella {

// A whole file sent inline with a user message (the send command's `files` argument); read, never written.
struct FileAttachment {
  std::string name;
  std::string mime_type;
  std::uint64_t size = 0;
  std::string base64;

  static constexpr auto json_fields() {
    using R = FileAttachment;
    return record::describe<R>("FileAttachment", Wording::Named, record::required("name", &R::name),
                               record::required("mime_type", &R::mime_type), record::required("size", &R::size),
                               record::required("base64", &R::base64));
  }
  static Result<FileAttachment, JsonError> read(const Json& value) { return record::read<FileAttachment>(value); }
  // The file as text, for the plain-text types only, when its Base64 is canonical and its bytes are UTF-8.
  std::optional<std::string> decode_content() const;
};

struct PendingFile {
  std::string name;
  std::string mime_type;
  std::uint64_t size = 0;
  std::string content;
  std::string hash;

  static constexpr auto json_fields() {
    using R = PendingFile;
    return record::describe<R>("struct PendingFile", Wording::Serde, record::required("name", &R::name),
                               record::required("mime_type", &R::mime_type), record::required("size", &R::size),
                               record::required("content", &R::content), record::required("hash", &R::hash));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct ImportSummary {
  std::uint32_t terminarten_created = 0;
  std::uint32_t terminarten_skipped = 0;
  std::uint32_t ressourcen_created = 0;
  std::uint32_t ressourcen_skipped = 0;
  std::uint32_t todo_links_created = 0;
  std::uint32_t todo_links_skipped = 0;

  static constexpr auto json_fields() {
    using R = ImportSummary;
    return record::describe<R>("struct ImportSummary", Wording::Serde,
                               record::required("terminarten_created", &R::terminarten_created),
                               record::required("terminarten_skipped", &R::terminarten_skipped),
                               record::required("ressourcen_created", &R::ressourcen_created),
                               record::required("ressourcen_skipped", &R::ressourcen_skipped),
                               record::required("todo_links_created", &R::todo_links_created),
                               record::required("todo_links_skipped", &R::todo_links_skipped));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct SessionStatus {
  struct Active {};
  struct Completed {};
  struct Error {
    std::string message;
  };
  std::variant<Active, Completed, Error> state;
};

struct ChatSession {
  std::string id;
  std::string title;
  std::string model_id;
  SystemTime created_at{};
  SystemTime updated_at{};
  std::vector<Message> messages;
  std::vector<PendingFile> pending_files;
  SessionStatus status;
  std::optional<ImportSummary> import_summary;

  // Appends a user message with one text block holding `text` exactly (also when empty).
  void add_user_message(std::string text);
  // Appends a user message with one block per file, then a text block when `text` is not empty.
  void add_user_message_with_files(std::string text, std::vector<FileAttachment> files);
  // Appends a user message built by user_content; appends nothing when that content is empty.
  void add_user_message_with_attachments(std::string text, const std::vector<FileRefSummary>& refs);

 private:
  void append_user(std::vector<ContentBlock> content);
};

// The content of a message with dropped file references: the text (untrimmed) unless it is blank, then
// one file_refs block with every reference, when there are any.
std::vector<ContentBlock> user_content(const std::string& text, const std::vector<FileRefSummary>& refs);

// The block that stands for one inline file: an image block for pictures and PDFs, the file's text in a
// fenced block for readable text types, else a line naming the file.
ContentBlock attachment_block(FileAttachment file);

OrderedJson to_ordered_json(const PendingFile& file);
OrderedJson to_ordered_json(const ImportSummary& summary);
OrderedJson to_ordered_json(const SessionStatus& status);
OrderedJson to_ordered_json(const ChatSession& session);

} // namespace corvella
