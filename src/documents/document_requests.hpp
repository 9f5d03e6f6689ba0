#pragma once

// Requests of the web platform's document interface under "/api/knowledge/documents": the list/search
// request builder, the update body, and the readers of the one-document and shareable-users answers.
// Nothing here sends; the knowledge base's client operations do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/app_error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::documents {

// The paging cursor of the document list ("before", "beforeId").
struct DocumentCursor {
  std::string before;
  std::string before_id;

  // Both keys required, other keys passed over; also read from a two-value array.
  static constexpr auto json_fields() {
    using R = DocumentCursor;
    return record::describe<R>("struct DocumentCursor", Wording::Serde, record::required("before", &R::before),
                               record::required("beforeId", &R::before_id))
        .or_array(Arity::Exact);
  }
  static Result<DocumentCursor, JsonError> read(const Json& value) { return record::read<DocumentCursor>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const DocumentCursor&) const = default;
};

struct DocumentListRequest {
  enum class Kind { List, Search };
  Kind kind = Kind::List;
  std::string url;
  // Search only: the JSON body (keys in ascending order).
  Json body;

  // A List request: sent as GET without body.
  static DocumentListRequest list(std::string url) { return {Kind::List, std::move(url), Json()}; }
  // A Search request: sent as POST with `body`.
  static DocumentListRequest search(std::string url, Json body) {
    return {Kind::Search, std::move(url), std::move(body)};
  }
};

// `base` is the web platform URL without trailing "/". A search when `q` has more than white space
// (it then needs an organisation and no session); otherwise a page of the list by session, else by
// organisation. Values in the URL are form-encoded (form_encode of util/encoding.hpp).
AppResult<DocumentListRequest> document_list_request(std::string_view base, const std::optional<std::string>& org_id,
                                                     const std::optional<std::string>& scope,
                                                     std::optional<std::int32_t> limit,
                                                     const std::optional<std::string>& session_id,
                                                     const std::optional<DocumentCursor>& cursor,
                                                     const std::optional<std::string>& q);

// The JSON body of a document update: only the given keys ("content", "content_format", "tags", "title").
AppResult<Json> build_update_body(const std::optional<std::string>& title, const std::optional<std::string>& content,
                                  const std::optional<std::vector<std::string>>& tags,
                                  const std::optional<std::string>& content_format);

// URLs of one document and of its shareable users; the id stays one path segment.
std::string document_url(std::string_view base, std::string_view document_id);
std::string shareable_users_url(std::string_view base, std::string_view document_id);

namespace detail {
// The one-member answers below come as an object or as an array holding exactly that member:
// "struct DocumentResponse: missing field `document`", "struct DocumentResponse: invalid length 0,
// expected struct DocumentResponse with 1 element".
inline Result<RecordReader, JsonError> single_member_record(const Json& value, std::string_view what, std::string key) {
  return RecordReader::object_or_array(value, what, {std::move(key)}, Wording::Named, Arity::ExactNamingRecord);
}
} // namespace detail

// The answer to reading or updating one document: {"document": ...}. `Document` is read with its own
// JsonRead (the knowledge records' document type; Json in tests).
template <typename Document>
struct DocumentResponse {
  Document document;

  static Result<DocumentResponse, JsonError> read(const Json& value) {
    const auto r = TRY(detail::single_member_record(value, "struct DocumentResponse", "document"));
    return DocumentResponse{TRY(r.required<Document>("document"))};
  }
};

// The answer of the shareable-users request: {"users": [...]}.
template <typename User>
struct Response {
  std::vector<User> users;

  static Result<Response, JsonError> read(const Json& value) {
    const auto r = TRY(detail::single_member_record(value, "struct Response", "users"));
    return Response{TRY(r.required<std::vector<User>>("users"))};
  }
};

} // namespace corvella::documents
