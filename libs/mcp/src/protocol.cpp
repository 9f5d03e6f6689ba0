/*
 * Builds JSON-RPC 2.0 messages as JSON values and holds the small checks on protocol versions and
 * request ids.
 */
#include "mcp/protocol.hpp"

#include <algorithm>

namespace corvella::mcp {

bool is_supported_protocol_version(std::string_view version) {
  const auto& versions = supported_protocol_versions();
  return std::find(versions.begin(), versions.end(), version) != versions.end();
}

// An unsupported request is answered with the fallback, not refused; the fallback itself is not
// checked here.
std::string negotiate_protocol_version(std::string_view requested, std::string_view fallback) {
  if (is_supported_protocol_version(requested)) return std::string(requested);
  return std::string(fallback);
}

// Null and numbers with a fraction are refused; 1.0 parses as a floating-point number, so it fails
// too.
bool is_valid_request_id(const Json& id) {
  return id.is_string() || id.is_number_integer();
}

Json make_result_response(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json make_error_response(const Json& id, int code, std::string message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", std::move(message)}}}};
}

Json make_request(const Json& id, std::string_view method, std::optional<Json> params) {
  Json request{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // Without params the member is left out, not sent as null.
  if (params) request["params"] = std::move(*params);
  return request;
}

Json make_notification(std::string_view method, std::optional<Json> params) {
  Json notification{{"jsonrpc", "2.0"}, {"method", method}};
  if (params) notification["params"] = std::move(*params);
  return notification;
}

// Only a remote error shows its code, with 0 standing in when none is set.
std::string McpError::to_string() const {
  switch (kind) {
    case Kind::Remote:
      return "MCP error " + std::to_string(code.value_or(0)) + ": " + message;
    default:
      return message;
  }
}

} // namespace corvella::mcp
