/*
 * Builds the URLs and JSON bodies for listing, searching and updating knowledge documents out of
 * optional arguments. The list builder first decides between two shapes: a search carries its
 * values as they are in a JSON body, while a plain list carries them form-encoded in the query
 * string. The functions share no state, and the shareable-users URL is derived from the
 * one-document URL.
 */
#include "documents/document_requests.hpp"

#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella::documents {

AppResult<DocumentListRequest> document_list_request(std::string_view base, const std::optional<std::string>& org_id,
                                                     const std::optional<std::string>& scope,
                                                     std::optional<std::int32_t> limit,
                                                     const std::optional<std::string>& session_id,
                                                     const std::optional<DocumentCursor>& cursor,
                                                     const std::optional<std::string>& q) {
  // A q of white space alone counts as absent and gives a plain list. The trimming serves this
  // test only: " tax " is searched for with its spaces.
  if (q && !trim_unicode(*q).empty()) {
    if (!org_id || session_id)
      return fail(AppError::supabase("A document search needs an organization and no session"));
    Json body = Json::object(); // keys come out in ascending order
    body["organizationId"] = *org_id;
    if (scope) body["scope"] = *scope;
    if (limit) body["limit"] = *limit;
    body["q"] = *q;
    if (cursor) body["cursor"] = Json{{"before", cursor->before}, {"beforeId", cursor->before_id}};
    return DocumentListRequest::search(std::string(base) + "/api/knowledge/documents/search", std::move(body));
  }

  std::string url;
  // The session wins when both ids are given, and the organization is then left out of the URL.
  // Either branch writes the first parameter after "?", which lets the optional ones below start
  // with "&".
  if (session_id) {
    url = std::string(base) + "/api/knowledge/documents?sessionId=" + form_encode(*session_id);
  } else if (org_id) {
    url = std::string(base) + "/api/knowledge/documents?organizationId=" + form_encode(*org_id);
  } else {
    return fail(AppError::supabase("Either org_id or session_id required"));
  }
  if (scope) url += "&scope=" + form_encode(*scope);
  if (limit) url += "&limit=" + std::to_string(*limit);
  if (cursor) url += "&before=" + form_encode(cursor->before) + "&beforeId=" + form_encode(cursor->before_id);
  return DocumentListRequest::list(std::move(url));
}

AppResult<Json> build_update_body(const std::optional<std::string>& title, const std::optional<std::string>& content,
                                  const std::optional<std::vector<std::string>>& tags,
                                  const std::optional<std::string>& content_format) {
  // Starting from an empty object makes a call without arguments yield {} rather than null. A
  // value that is given but empty is still written, so title "" yields {"title": ""}.
  Json body = Json::object();
  if (title) body["title"] = *title;
  if (content) body["content"] = *content;
  if (tags) body["tags"] = Json(*tags);
  if (content_format) body["content_format"] = *content_format;
  return body;
}

std::string document_url(std::string_view base, std::string_view document_id) {
  return std::string(base) + "/api/knowledge/documents/" + percent_encode_path_segment(document_id);
}

std::string shareable_users_url(std::string_view base, std::string_view document_id) {
  return document_url(base, document_id) + "/shareable-users";
}

} // namespace corvella::documents
