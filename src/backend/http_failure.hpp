#pragma once

// How HTTP failures are written in the backend client's detail log lines. (Failures passed on
// to callers go through AppError::from_backend_http.)

#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "http/http.hpp"

namespace corvella::supabase {

// The diagnostic rendering of a failure for detail log lines, e.g.
// HttpError { kind: connect, url: "http://host/path", status: 0, message: "..." }.
std::string http_error_debug(const HttpError& error);

} // namespace corvella::supabase
