#include "backend/auth_records.hpp"

namespace corvella::supabase {

Result<AuthUser, JsonError> AuthUser::read(const Json& value) {
  auto reader = TRY(RecordReader::object(value, "struct AuthUser"));
  AuthUser user;
  user.id = TRY(reader.required<std::string>("id"));
  user.email = TRY(reader.optional<std::string>("email"));
  user.email_confirmed_at = TRY(reader.optional<std::string>("email_confirmed_at"));
  return user;
}

Result<AuthResponse, JsonError> AuthResponse::read(const Json& value) {
  auto reader = TRY(RecordReader::object(value, "struct AuthResponse"));
  AuthResponse response;
  response.access_token = TRY(reader.required<std::string>("access_token"));
  response.refresh_token = TRY(reader.required<std::string>("refresh_token"));
  response.expires_in = TRY(reader.required<std::int64_t>("expires_in"));
  response.expires_at = TRY(reader.required<std::int64_t>("expires_at"));
  response.token_type = TRY(reader.required<std::string>("token_type"));
  response.user = TRY(reader.required<AuthUser>("user"));
  return response;
}

Result<AuthErrorResponse, JsonError> AuthErrorResponse::read(const Json& value) {
  auto reader = TRY(RecordReader::object(value, "struct AuthErrorResponse"));
  AuthErrorResponse response;
  response.error = TRY(reader.optional<std::string>("error"));
  response.error_description = TRY(reader.optional<std::string>("error_description"));
  response.msg = TRY(reader.optional<std::string>("msg"));
  return response;
}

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
