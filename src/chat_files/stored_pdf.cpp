/*
 * Finds PDFs embedded in chat messages, lists them as file references and turns such a reference
 * back into bytes. Listing and fetching both count blocks through pdf_blocks_in, so the number
 * written into an address leads back to the same block as long as the message content is
 * unchanged. Listing judges a block by its JSON shape and estimates its size; decoding and the
 * check of the leading bytes wait until one PDF is fetched. Nothing is kept between calls.
 */
#include "chat_files/stored_pdf.hpp"

#include <charconv>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/encoding.hpp"

namespace corvella::chat_files {

namespace {

constexpr std::string_view kPrefix = "msg:";
constexpr std::string_view kPdfMedia = "application/pdf";
constexpr std::string_view kPdfMagic = "%PDF-";

// The string member `key` of an object, or null.
const std::string* string_member(const Json& object, std::string_view key) {
  // A value that is no object counts as lacking the member, so callers may pass an inner value of
  // any JSON kind.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The block as a PDF block, when it has one of the two shapes.
std::optional<PdfBlock> as_pdf_block(const Json& block) {
  const std::string* type = string_member(block, "type");
  if (type == nullptr) return std::nullopt;
  // The two shapes differ only in these key names; once they are chosen, one path checks both.
  const char* holder = nullptr;
  const char* data_key = nullptr;
  if (*type == "document") {
    holder = "source";
    data_key = "data";
  } else if (*type == "image") {
    holder = "image";
    data_key = "base64";
  } else {
    return std::nullopt;
  }
  auto inner = block.find(holder);
  if (inner == block.end()) return std::nullopt;
  const std::string* media_type = string_member(*inner, "media_type");
  const std::string* data = string_member(*inner, data_key);
  // The media type is compared exactly: "Application/PDF" or a type with parameters is no match,
  // and the block then takes no number.
  if (media_type == nullptr || *media_type != kPdfMedia || data == nullptr) return std::nullopt;
  PdfBlock out{*data, std::nullopt};
  if (const std::string* title = string_member(block, "title")) out.title = *title;
  return out;
}

} // namespace

std::optional<StoredPdfAddress> parse_address(std::string_view address) {
  if (!address.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = address.substr(kPrefix.size());
  // Splitting at the last colon leaves any extra one in the id, where it is refused: "msg:a:b:0"
  // gives the id "a:b" and answers none.
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view message_id = rest.substr(0, colon);
  if (message_id.empty() || message_id.find(':') != std::string_view::npos) return std::nullopt;
  std::string_view number = rest.substr(colon + 1);
  // from_chars takes no leading "+", so one is dropped first; "++1" still holds a "+" and fails
  // the digit test.
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
  // The digits are already checked, so this catches overflow: 18446744073709551616 is one past the
  // largest value and is refused, not wrapped.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return StoredPdfAddress{std::string(message_id), n};
}

std::string address_text(std::string_view message_id, std::uint64_t n) {
  return fmt::format("{}{}:{}", kPrefix, message_id, n);
}

std::vector<PdfBlock> pdf_blocks_in(const Json& content) {
  std::vector<PdfBlock> out;
  if (!content.is_array()) return out;
  for (const Json& block : content) {
    if (auto pdf = as_pdf_block(block)) out.push_back(std::move(*pdf));
  }
  return out;
}

std::optional<StoredPdf> pdf_at(const Json& content, std::uint64_t n, std::string_view fallback_name) {
  std::vector<PdfBlock> blocks = pdf_blocks_in(content);
  // Checked at full 64-bit width before the cast below, so a huge n cannot be narrowed into a
  // valid index.
  if (n >= blocks.size()) return std::nullopt;
  PdfBlock& block = blocks[static_cast<std::size_t>(n)];
  auto bytes = base64_decode(block.base64);
  // A block that fails here keeps its place in the count, so the numbers of later blocks do not
  // shift.
  if (!bytes || !std::string_view(*bytes).starts_with(kPdfMagic)) return std::nullopt;
  return StoredPdf{block.title ? std::move(*block.title) : std::string(fallback_name), std::move(*bytes)};
}

std::string untitled_pdf_name(std::uint64_t n) {
  return fmt::format("Dokument {}.pdf", n + 1);
}

std::uint64_t decoded_size(std::string_view base64) {
  while (base64.ends_with('=')) base64.remove_suffix(1);
  // "JVBERi0=" loses its "=", leaving 7 characters; 7 * 3 / 4 rounds down to 5, the length of
  // "%PDF-". Multiplying first matters: 7 / 4 * 3 would give 3.
  return static_cast<std::uint64_t>(base64.size()) * 3 / 4;
}

std::optional<StoredPdf> fetch(const history::ChatStore& store, std::string_view address,
                               const std::string& session_id) {
  const auto parsed = parse_address(address);
  if (!parsed) return std::nullopt;
  auto content = store.get_message_content(session_id, parsed->message_id);
  // Two levels of failure: a failed read is logged here, while a read that succeeds without
  // finding content ends silently below.
  if (!content) {
    spdlog::warn("[STORED-PDF] could not load a stored message: {}", content.error().message());
    return std::nullopt;
  }
  if (!content.value()) return std::nullopt;
  return pdf_at(*content.value(), parsed->n, untitled_pdf_name(parsed->n));
}

std::vector<FileRef> stored_pdf_refs(const std::vector<history::SupabaseChatMessage>& messages) {
  std::vector<FileRef> out;
  for (const auto& message : messages) {
    if (message.role != "user" || !message.content.is_array()) continue;
    std::uint64_t n = 0;
    for (PdfBlock& block : pdf_blocks_in(message.content)) {
      // Moving the title out is fine because the blocks are copies made for this loop; the message
      // keeps its own.
      out.push_back(FileRef{address_text(message.id, n), block.title ? std::move(*block.title) : untitled_pdf_name(n),
                            decoded_size(block.base64)});
      ++n;
    }
  }
  return out;
}

} // namespace corvella::chat_files
