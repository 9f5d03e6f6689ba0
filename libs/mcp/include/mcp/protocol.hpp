#pragma once

// The MCP protocol's shared vocabulary: JSON-RPC 2.0 messages, error codes, protocol revisions and the
// error type of the library's boundary. Both the server and the client half build on it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace corvella::mcp {

// JSON-RPC 2.0 error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// A server-defined error: the call was not taken because the server's queue of calls is full.
inline constexpr int kServerBusy = -32000;

// The longest message either half reads or writes: the server skips a longer line with an
// invalid-request error, the client drops one. Tools that answer large results keep their answers
// well below it.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;

// The protocol revisions this library speaks, oldest first. The last one is offered when a client asks
// for a revision we do not know.
inline const std::vector<std::string>& supported_protocol_versions() {
  static const std::vector<std::string> versions{"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
  return versions;
}
inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";

// The revision a server answers an initialize request with: the client's own when we support it,
// otherwise `fallback` (the client then decides whether it can go on).
std::string negotiate_protocol_version(std::string_view requested, std::string_view fallback);

bool is_supported_protocol_version(std::string_view version);

// A JSON-RPC request id is a string or an integer; anything else is refused.
bool is_valid_request_id(const Json& id);

Json make_result_response(const Json& id, Json result);
Json make_error_response(const Json& id, int code, std::string message);
Json make_request(const Json& id, std::string_view method, std::optional<Json> params);
Json make_notification(std::string_view method, std::optional<Json> params);

// The error of every operation of this library that can fail.
struct McpError {
  enum class Kind {
    Spawn,     // the child process could not be started
    Io,        // reading or writing a stream failed
    Closed,    // the peer closed its end (the child exited)
    Timeout,   // no answer within the time limit
    Protocol,  // the peer sent something that breaks the protocol
    Remote,    // the peer answered with a JSON-RPC error (`code` holds its code)
    Cancelled, // the caller cancelled the wait
  };
  Kind kind = Kind::Protocol;
  std::string message;
  // The JSON-RPC error code, for Kind::Remote.
  std::optional<int> code;

  std::string to_string() const;
};

} // namespace corvella::mcp
