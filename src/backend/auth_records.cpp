/*
 * Picks one message out of an error answer, with a text that cannot be read as the error object
 * giving none.
 */
#include "backend/auth_records.hpp"

namespace corvella::supabase {

std::optional<std::string> AuthErrorResponse::message() const {
  if (error_description) return error_description;
  if (msg) return msg;
  return error;
}

std::optional<std::string> auth_error_message(std::string_view body) {
  auto read = read_json_text<AuthErrorResponse>(body);
  if (!read) return std::nullopt;
  return read->message();
}

} // namespace corvella::supabase
