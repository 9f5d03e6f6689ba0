#pragma once

// The documents proxy: each documents command checks its ids and body and sends exactly one request,
// to the web platform's documents API or to a capability procedure of the backend, with the person's
// bearer token; the JSON answer goes back unchanged (null for 204), an unsuccessful status becomes
// DocumentHttp. Nothing is read, stored, cached or retried here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/documents_api.hpp"
#include "errors/app_error.hpp"
#include "util/json.hpp"
#include "web_api/web_access.hpp"

namespace corvella::documents {

using web_api::WebAccess;

// One request to the documents API: token, URL, send, judge.
AppResult<Json> web(const WebAccess& access, std::string_view method, const DocumentsRoute& route,
                    const std::optional<Json>& body);
// One capability procedure call (its URL from rpc_url): token, send, judge.
AppResult<Json> capabilities_rpc(const WebAccess& access, std::string_view url, const Json& body);

// Logs the refusal of a request the front end's documents adapter would not send; nothing else.
void documents_refused(std::string_view reason);

// The documents commands after the bridge read their arguments.
AppResult<Json> documents_create(const WebAccess& access, const Json& body);
AppResult<Json> documents_read(const WebAccess& access, std::string_view id);
AppResult<Json> documents_rename(const WebAccess& access, std::string_view id, const std::string& title);
AppResult<Json> documents_delete(const WebAccess& access, std::string_view id);
AppResult<Json> documents_share(const WebAccess& access, std::string_view id, const Json& body);
AppResult<Json> documents_edit_start(const WebAccess& access, std::string_view id, const Json& body);
AppResult<Json> documents_edit_read(const WebAccess& access, std::string_view id, std::string_view version_id);
AppResult<Json> documents_edit_save(const WebAccess& access, std::string_view id, const Json& body);
AppResult<Json> documents_capabilities(const WebAccess& access, std::string_view id);
AppResult<Json> documents_capabilities_many(const WebAccess& access, const std::vector<std::string>& ids);

} // namespace corvella::documents
