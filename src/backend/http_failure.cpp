/*
 * Renders an HTTP-layer failure as text for logs, with its kind, URL, status and message.
 */
#include "backend/http_failure.hpp"

#include <fmt/format.h>

namespace corvella::supabase {

std::string http_error_debug(const HttpError& error) {
  return fmt::format("HttpError {{ kind: {}, url: \"{}\", status: {}, message: \"{}\" }}", to_string(error.kind),
                     error.url, error.status, error.message);
}

} // namespace corvella::supabase
