#pragma once

// How failures of the HTTP layer reach the backend client's callers, and how statuses are written in
// log lines.

#include <string>
#include <string_view>

#include "app_error.hpp"
#include "http/http.hpp"

namespace corvella::supabase {

// An HTTP-layer failure passed on unchanged: a Status failure with status 429 becomes ClaudeRateLimit
// (whatever service answered); every other failure becomes Claude with the failure's text, which never
// carries the request URL's query.
AppError app_error_from_http(const HttpError& error);

// "404 Not Found"; a status without a standard reason phrase: "599 <unknown status code>".
std::string status_with_reason(long status);

// The diagnostic rendering of a failure for detail log lines, e.g.
// HttpError { kind: connect, url: "http://host/path", status: 0, message: "..." }.
std::string http_error_debug(const HttpError& error);

} // namespace corvella::supabase
