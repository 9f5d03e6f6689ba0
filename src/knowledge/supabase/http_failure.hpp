#pragma once

// How HTTP statuses and failures are written in the backend client's log lines. (Failures passed on
// to callers go through AppError::from_http.)

#include <string>
#include <string_view>

#include "app_error.hpp"
#include "http/http.hpp"

namespace corvella::supabase {

// "404 Not Found"; a status without a standard reason phrase: "599 <unknown status code>".
std::string status_with_reason(long status);

// The diagnostic rendering of a failure for detail log lines, e.g.
// HttpError { kind: connect, url: "http://host/path", status: 0, message: "..." }.
std::string http_error_debug(const HttpError& error);

} // namespace corvella::supabase
