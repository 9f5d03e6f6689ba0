/*
 * Reads knowledge documents, roles, cursors and listing pages from JSON, and writes the values
 * that need their own form: times, roles and similarity scores. The text readers for documents and
 * pages parse while noting repeated keys, check those repeats by path, then hand the parsed value
 * to the plain read function. KnowledgeDocument::read chooses between an object, whose snake_case
 * keys are renamed first, and an array read by position. Failures pass up through TRY, so the
 * first fault ends the reading.
 */
#include "knowledge/knowledge_records.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace corvella::knowledge {

namespace {

constexpr std::string_view kDocument = "struct KnowledgeDocument";
// Must equal the number of fields in KnowledgeDocument::json_fields, since it bounds the array
// form and appears in its error text.
constexpr std::size_t kDocumentMembers = 21;
// Positions the array form must reach: the required texts and the two members written as null.
constexpr std::array<std::size_t, 5> kArrayRequired{0, 1, 2, 9, 16};

JsonError invalid_length(std::size_t length, std::string_view expected) {
  return JsonError{fmt::format("invalid length {}, expected {}", length, expected), std::nullopt};
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "… UTC" and white space before the offset, brought to the form the RFC 3339 reader takes.
std::string normalised_date_time(std::string_view text) {
  std::string out(text);
  if (out.size() >= 3 && equals_ignoring_case(std::string_view(out).substr(out.size() - 3), "utc")) {
    // Example: "2024-05-01 10:00:00 UTC" becomes "2024-05-01 10:00:00 Z" here, and the erase below
    // then closes the gap to give "2024-05-01 10:00:00Z".
    out.replace(out.size() - 3, 3, "Z");
  }
  // The offset starts at a final Z or at the last sign after the date.
  std::size_t offset = std::string::npos;
  if (!out.empty() && (out.back() == 'Z' || out.back() == 'z')) {
    offset = out.size() - 1;
  } else if (out.size() > 10) {
    offset = out.find_last_of("+-");
    // A sign before index 10 is a hyphen of the date. For "2024-05-01T10:00:00" the last one is at
    // index 7, so no offset is found and the text goes back unchanged.
    if (offset != std::string::npos && offset < 10) offset = std::string::npos;
  }
  if (offset == std::string::npos) return out;
  std::size_t start = offset;
  while (start > 0 && std::isspace(static_cast<unsigned char>(out[start - 1]))) --start;
  out.erase(start, offset - start);
  return out;
}

// The document's object with every snake_case key moved to its camelCase key; both given is a repeat.
Result<Json, JsonError> with_written_keys(const Json& object) {
  Json out = object;
  for (const auto& [written, alias] : KnowledgeDocument::kSnakeCaseKeys) {
    const auto found = out.find(alias);
    if (found == out.end()) continue;
    // One key in each spelling is no repeat to the parser, so that clash is caught here and not in
    // repeated_member.
    if (out.contains(written)) return fail(serde::duplicate_field(written));
    // Moved out before the erase, which destroys the element that found points to.
    Json value = std::move(*found);
    out.erase(std::string(alias));
    out[std::string(written)] = std::move(value);
  }
  return out;
}

// A key given twice in the document object at `path` of a parsed text, named by its written key.
std::optional<JsonError> repeated_member(const RepeatedKeys& repeats, std::string_view path) {
  if (repeats.empty()) return std::nullopt;
  for (const auto& key : record::keys<KnowledgeDocument>()) {
    if (repeats.contains(path, key)) return serde::duplicate_field(key);
  }
  for (const auto& [written, alias] : KnowledgeDocument::kSnakeCaseKeys) {
    if (repeats.contains(path, alias)) return serde::duplicate_field(written);
  }
  return std::nullopt;
}

Result<KnowledgeDocument, JsonError> read_positional(const Json& array) {
  if (array.size() > kDocumentMembers) return fail(invalid_length(array.size(), "fewer elements in array"));
  for (const std::size_t position : kArrayRequired) {
    // The length reported is the first required position the array lacks, not its size: 12
    // elements reach positions 0, 1, 2 and 9 but fail at 16 with "invalid length 16, expected
    // struct KnowledgeDocument with 21 elements".
    if (position >= array.size())
      return fail(invalid_length(position, fmt::format("{} with {} elements", kDocument, kDocumentMembers)));
  }
  // AtMost, because an array of 17 to 20 elements has passed the checks above and may leave its
  // last members out.
  const auto reader = TRY(RecordReader::object_or_array(array, kDocument, record::keys<KnowledgeDocument>(),
                                                        Wording::Serde, Arity::AtMost));
  return record::read_fields<KnowledgeDocument>(reader);
}

// Checks repeats before reading, so a repeated key is reported ahead of a missing or ill-typed
// field. An array has no keys of its own and goes straight on.
Result<KnowledgeDocument, JsonError> read_noted(const Json& value, const RepeatedKeys& repeats, std::string_view path) {
  if (value.is_object()) {
    if (auto repeated = repeated_member(repeats, path)) return fail(std::move(*repeated));
  }
  return KnowledgeDocument::read(value);
}

Result<std::vector<KnowledgeDocument>, JsonError> read_list_noted(const Json& value, const RepeatedKeys& repeats,
                                                                  std::string_view element_path) {
  if (!value.is_array()) return fail(serde::invalid_type(value, "a sequence"));
  std::vector<KnowledgeDocument> out;
  out.reserve(value.size());
  // The elements share one path, so a repeated key in a later document is already reported at the
  // first object element reached.
  for (const auto& element : value) out.push_back(TRY(read_noted(element, repeats, element_path)));
  return out;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

std::string default_content_format() {
  return "markdown";
}

Result<SystemTime, JsonError> read_date_time(const Json& value) {
  if (!value.is_string()) return fail(serde::invalid_type(value, "a formatted date and time string"));
  auto parsed = parse_rfc3339(normalised_date_time(value.get_ref<const std::string&>()));
  if (!parsed) return fail(JsonError{"input is not an RFC 3339 date and time with an offset", std::nullopt});
  return *parsed;
}

OrderedJson write_date_time(const SystemTime& time) {
  return rfc3339_utc(time);
}

// The texts must match kTexts in read_share_role, or a written role would not read back.
std::string_view share_role_text(ShareRole role) {
  switch (role) {
    case ShareRole::Owner:
      return "owner";
    case ShareRole::Admin:
      return "admin";
    case ShareRole::Member:
      return "member";
  }
  return "member";
}

Result<ShareRole, JsonError> read_share_role(const Json& value) {
  static constexpr std::array<ShareRole, 3> kRoles{ShareRole::Owner, ShareRole::Admin, ShareRole::Member};
  static constexpr std::array<std::string_view, 3> kTexts{"owner", "admin", "member"};
  // unit_variant answers an index into kTexts, so both arrays must keep the same order: "admin"
  // gives 1, which picks ShareRole::Admin.
  return kRoles[TRY(serde::unit_variant(value, kTexts))];
}

Result<std::vector<ShareRole>, JsonError> read_share_roles(const Json& value) {
  return serde::sequence(value, &read_share_role);
}

// Null gives an empty optional, while [] gives a list that is present but has no roles, so callers
// can tell the two apart.
Result<std::optional<std::vector<ShareRole>>, JsonError> read_optional_share_roles(const Json& value) {
  if (value.is_null()) return std::optional<std::vector<ShareRole>>{};
  return std::optional<std::vector<ShareRole>>{TRY(read_share_roles(value))};
}

Result<ShareRole, JsonError> read_share_role_text(std::string_view text) {
  return read_share_role(TRY(parse_json(text)));
}

Result<std::vector<ShareRole>, JsonError> read_share_roles_text(std::string_view text) {
  return read_share_roles(TRY(parse_json(text)));
}

OrderedJson write_share_role(const ShareRole& role) {
  return std::string(share_role_text(role));
}

OrderedJson write_share_roles(const std::vector<ShareRole>& roles) {
  OrderedJson out = OrderedJson::array();
  for (const ShareRole role : roles) out.push_back(write_share_role(role));
  return out;
}

std::string_view user_role_text(UserRole role) {
  switch (role) {
    case UserRole::Viewer:
      return "viewer";
    case UserRole::Contributor:
      return "contributor";
    case UserRole::Admin:
      return "admin";
    case UserRole::Owner:
      return "owner";
  }
  return "viewer";
}

std::string_view user_role_name(UserRole role) {
  switch (role) {
    case UserRole::Viewer:
      return "Viewer";
    case UserRole::Contributor:
      return "Contributor";
    case UserRole::Admin:
      return "Admin";
    case UserRole::Owner:
      return "Owner";
  }
  return "Viewer";
}

OrderedJson write_user_role(const UserRole& role) {
  return std::string(user_role_text(role));
}

OrderedJson write_similarity(const float& similarity) {
  if (!std::isfinite(similarity)) return nullptr;
  // Held as the double of the float's shortest decimal form, so that it is written as that form
  // ("0.8765432") and not as the float's exact binary value ("0.8765432238578796").
  std::array<char, 32> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), similarity);
  // Starts as the widened float because from_chars leaves its target untouched on failure.
  double shortest = similarity;
  std::from_chars(text.data(), written.ptr, shortest);
  return shortest;
}

// Works on a value already parsed, so a key repeated in the source text cannot be seen here;
// read_text checks for that before it calls this.
Result<KnowledgeDocument, JsonError> KnowledgeDocument::read(const Json& value) {
  if (value.is_array()) return read_positional(value);
  if (!value.is_object()) return fail(serde::invalid_type(value, kDocument));
  return record::read<KnowledgeDocument>(TRY(with_written_keys(value)));
}

Result<KnowledgeDocument, JsonError> KnowledgeDocument::read_text(std::string_view text) {
  const auto parsed = TRY(parse_json_noting_repeats(text));
  return read_noted(parsed.value, parsed.repeats, "");
}

Result<KnowledgeDocument, JsonError> KnowledgeDocument::read_bytes(const std::vector<std::uint8_t>& bytes) {
  return read_text(as_text(bytes));
}

Result<std::vector<KnowledgeDocument>, JsonError> KnowledgeDocument::read_list_text(std::string_view text) {
  const auto parsed = TRY(parse_json_noting_repeats(text));
  return read_list_noted(parsed.value, parsed.repeats, "/[]");
}

Result<std::vector<ShareableUser>, JsonError> ShareableUser::read_list_bytes(const std::vector<std::uint8_t>& bytes) {
  const auto value = TRY(parse_json(as_text(bytes)));
  return serde::sequence(value, &ShareableUser::read);
}

Result<std::optional<DocumentCursor>, JsonError> read_optional_cursor_text(std::string_view text) {
  const auto value = TRY(parse_json(text));
  if (value.is_null()) return std::optional<DocumentCursor>{};
  return std::optional<DocumentCursor>{TRY(DocumentCursor::read(value))};
}

Result<ListDocumentsResponse, JsonError> ListDocumentsResponse::read_text(std::string_view text) {
  const auto parsed = TRY(parse_json_noting_repeats(text));
  const Json& value = parsed.value;
  if (value.is_object()) {
    for (const auto& key : record::keys<ListDocumentsResponse>()) {
      if (parsed.repeats.contains("", key)) return fail(serde::duplicate_field(key));
    }
    for (const auto& key : record::keys<DocumentCursor>()) {
      if (parsed.repeats.contains("/nextCursor", key)) return fail(serde::duplicate_field(key));
    }
  }
  // The documents first, so that a repeat inside one is named as the document's own fault.
  if (value.is_object() && value.contains("documents") && value["documents"].is_array()) {
    // Run for its faults alone: the list is dropped, and read below builds the documents again
    // from the same value.
    TRY(read_list_noted(value["documents"], parsed.repeats, "/documents/[]"));
  }
  return read(value);
}

} // namespace corvella::knowledge
