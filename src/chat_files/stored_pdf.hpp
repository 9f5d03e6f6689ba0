#pragma once

// PDFs kept inside the stored messages of a chat, named by the address "msg:<message id>:<n>", where n
// counts the PDF blocks of that message from 0 in content order (not the position among all blocks).
//
//   auto pdf = fetch(ChatStore(signed_in_access()), "msg:7b1e...:0", session_id);   // name and bytes
//
// A content block is a PDF block in exactly two shapes: {"type":"document","source":{"media_type":
// "application/pdf","data":<base64>}} and {"type":"image","image":{"media_type":"application/pdf",
// "base64":<base64>}}, each with an optional string "title". Its text must be canonical standard base64
// and decode to bytes that begin with "%PDF-". Nothing here fails: every problem answers none, and only
// a failed read of the backend leaves a log line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_files/file_refs.hpp"
#include "history/chat_rows.hpp"
#include "history/chat_store.hpp"
#include "util/json.hpp"

namespace corvella::chat_files {

struct StoredPdfAddress {
  std::string message_id;
  std::uint64_t n = 0;
  bool operator==(const StoredPdfAddress&) const = default;
};

// One PDF found in a message's content: its base64 text and its title when the block has a string one.
struct PdfBlock {
  std::string base64;
  std::optional<std::string> title;
  bool operator==(const PdfBlock&) const = default;
};

// A PDF taken out of a message: the name to show and the decoded bytes.
struct StoredPdf {
  std::string name;
  std::string bytes;
  bool operator==(const StoredPdf&) const = default;
};

// "msg:" (exactly), a message id without ":" that is not empty, ":", and n as an unsigned 64-bit
// decimal (digits only, one optional leading "+").
std::optional<StoredPdfAddress> parse_address(std::string_view address);
std::string address_text(std::string_view message_id, std::uint64_t n);

// The PDF blocks among a message's content blocks, in content order; a content that is no array has none.
std::vector<PdfBlock> pdf_blocks_in(const Json& content);

// The n-th PDF block of a content, decoded; the block's title or else `fallback_name` as its name.
std::optional<StoredPdf> pdf_at(const Json& content, std::uint64_t n, std::string_view fallback_name);

// "Dokument {n + 1}.pdf": the name of an untitled PDF.
std::string untitled_pdf_name(std::uint64_t n);

// The size the base64 text decodes to, computed without decoding it: its length less every trailing
// "=", times 3, divided by 4.
std::uint64_t decoded_size(std::string_view base64);

// Reads the addressed message of this session (table "chat_messages", its "content" only, filtered by
// "id" and then "session_id") and takes the PDF out of it. Any failure answers none; a failed read is
// logged as a warning with the error's display text.
std::optional<StoredPdf> fetch(const history::ChatStore& store, std::string_view address,
                               const std::string& session_id);

// The stored PDFs of the person's own messages (role "user", content an array), in message order, as
// references "msg:<id>:<n>" with their titles or untitled names and decoded sizes.
std::vector<FileRef> stored_pdf_refs(const std::vector<history::SupabaseChatMessage>& messages);

} // namespace corvella::chat_files
