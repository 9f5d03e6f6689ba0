#pragma once

// The server half: serves a ToolRouter over a pair of streams (standard input and output for a program
// run by an MCP client).
//
// - Messages: initialize, ping, tools/list, tools/call; notifications/initialized and
//   notifications/cancelled. Any other request gets "Method not found" (-32601); other notifications are
//   ignored.
// - Bad input never ends the service: a line that is not JSON gets -32700, a message that is not a
//   valid request (wrong "jsonrpc", missing or non-text method, an id that is neither a string nor an
//   integer, a batch, an oversized line) gets -32600 with a null id, bad params -32602 (a key given
//   twice inside a call's arguments among them). A request other than ping before initialize gets
//   -32600. No error text carries the text of the line, only a position and a reason.
// - tools/call runs as its tool's Dispatch says (tools.hpp): several calls in flight at once; on the
//   reading thread at once; or on the in-order lane, one after another in the order the requests were
//   read. Every other request is answered by the reading thread at once. Writes are serialised and the
//   output carries nothing but MCP messages.
// - The server's threads take turns at reading. A call that can start as it is read (its lane has room
//   and no call waits in it) runs on the thread that read it: the call crosses no thread on its way in
//   or out. Its cancellation, pings and immediate calls are still read while it runs: the reading goes to
//   another thread before it starts, or, while calls come one after another, within a few milliseconds
//   once a watching thread finds it running; a short call then wakes no other thread. A call that must
//   wait runs on the thread that ends the call before it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "mcp/protocol.hpp"
#include "mcp/tools.hpp"
#include "util/result.hpp"

namespace corvella::mcp {

struct ServerIdentity {
  std::string name;
  std::string version;
};

struct ServerOptions {
  ServerIdentity identity;
  // The text the initialize answer carries for the model; none when absent.
  std::optional<std::string> instructions;
  // The revision answered when the client asks for one we do not support.
  std::string default_protocol_version = std::string(kLatestProtocolVersion);
  // Calls of the Pool dispatch running at once.
  std::size_t worker_threads = 4;
  // Tool calls queued or running at once in each lane; a call beyond it is answered with a busy error
  // at once (reading never pauses).
  std::size_t max_in_flight = 64;
  // A longer line is skipped and answered with an invalid-request error.
  std::size_t max_message_bytes = kMaxMessageBytes;
};

class Server {
 public:
  Server(ServerOptions options, ToolRouter router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The result of initialize for a client that asked for `requested_version`.
  Json initialize_result(std::string_view requested_version) const;

  const ToolRouter& router() const { return router_; }
  const ServerOptions& options() const { return options_; }

  // Reads messages from `input_fd` and answers on `output_fd` until the input ends; then lets the calls
  // still running finish, delivers their answers and returns. Fails when reading fails, or when the input ended
  // before the handshake was complete (initialize answered and notifications/initialized received).
  Result<void, McpError> serve(int input_fd, int output_fd);

 private:
  struct Session;

  ServerOptions options_;
  ToolRouter router_;
};

} // namespace corvella::mcp
