#include "mcp/server.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <spdlog/spdlog.h>

#include "mcp/framing.hpp"
#include "util/worker_pool.hpp"

namespace corvella::mcp {

namespace {

// Where a call's arguments stand in a message, as RepeatedKeys names objects.
constexpr std::string_view kArgumentsPath = "/params/arguments";

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// A request id as a map key; "1" and 1 are different ids.
std::string id_key(const Json& id) {
  return id.dump();
}

} // namespace

// The state of one serve() run.
struct Server::Session {
  Server& server;
  MessageWriter writer;
  WorkerPool pool;
  // The lane of in-order tools: one thread, so its queue is the order in which the requests were read.
  WorkerPool in_order;
  CancellationToken stop; // parent of every call's token
  std::mutex calls_mutex;
  std::map<std::string, CancellationToken> running_calls;
  bool initialize_answered = false;
  bool handshake_complete = false;

  Session(Server& s, int output_fd)
      : server(s),
        writer(output_fd),
        pool(s.options_.worker_threads, s.options_.max_in_flight),
        in_order(1, s.options_.max_in_flight) {}

  void send(const Json& message) { send_text(serialize_message(message)); }
  void send_text(std::string line) {
    auto written = writer.write_text(std::move(line));
    if (!written) spdlog::debug("[mcp] answer not delivered: {}", written.error().to_string());
  }
  void send_error(const Json& id, int code, std::string message) {
    send(make_error_response(id, code, std::move(message)));
  }

  void handle_line(const std::string& line);
  void handle_request(const Json& id, const std::string& method, Json params, const RepeatedKeys& repeats);
  void handle_notification(const std::string& method, const Json& params);
  void start_tool_call(const Json& id, Json params);
  void run_tool_call(const Json& id, const std::string& key, const CancellationToken& cancel, const std::string& tool,
                     const Json& arguments);
};

Server::Server(ServerOptions options, ToolRouter router) : options_(std::move(options)), router_(std::move(router)) {}

Server::~Server() = default;

Json Server::initialize_result(std::string_view requested_version) const {
  Json result{
      {"protocolVersion", negotiate_protocol_version(requested_version, options_.default_protocol_version)},
      {"capabilities", Json{{"tools", Json::object()}}},
      {"serverInfo", Json{{"name", options_.identity.name}, {"version", options_.identity.version}}},
  };
  if (options_.instructions) result["instructions"] = *options_.instructions;
  return result;
}

void Server::Session::handle_line(const std::string& line) {
  if (is_blank(line)) return;
  // Repeats are noted, not refused, so that one inside a call's arguments can be answered to its
  // request like any other fault of the arguments; a repeat in the message itself stays a parse error.
  // Faults carry the position and the reason, never the line: it may hold a caller's SQL and data.
  auto parsed = parse_json_noting_repeats(line);
  if (parsed && parsed->repeats.first_outside(kArgumentsPath)) parsed = fail(parse_json(line).error());
  if (!parsed) {
    spdlog::debug("[mcp] a line that is not JSON: {}", parsed.error().to_string());
    send_error(nullptr, kParseError, "Parse error: " + parsed.error().to_string());
    return;
  }
  Json& message = parsed->value;
  if (message.is_array()) {
    send_error(nullptr, kInvalidRequest, "Invalid request: batches are not supported");
    return;
  }
  if (!message.is_object()) {
    send_error(nullptr, kInvalidRequest, "Invalid request: a message must be a JSON object");
    return;
  }
  auto id_it = message.find("id");
  const bool has_id = id_it != message.end();
  const bool id_valid = has_id && is_valid_request_id(*id_it);
  const Json reply_id = id_valid ? *id_it : Json(nullptr);

  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") {
    send_error(reply_id, kInvalidRequest, "Invalid request: \"jsonrpc\" must be \"2.0\"");
    return;
  }
  auto method = message.find("method");
  if (method == message.end()) {
    // A response: we send no requests of our own, so there is nothing to match it with.
    if (message.contains("result") || message.contains("error")) return;
    send_error(reply_id, kInvalidRequest, "Invalid request: no method");
    return;
  }
  if (!method->is_string()) {
    send_error(reply_id, kInvalidRequest, "Invalid request: the method must be a string");
    return;
  }
  auto params_it = message.find("params");
  const bool params_present = params_it != message.end() && !params_it->is_null();
  // Moved out, never copied: the arguments in it may be large.
  Json params = params_present ? std::move(*params_it) : Json::object();

  if (!has_id) {
    if (!params.is_object()) params = Json::object();
    handle_notification(method->get<std::string>(), params);
    return;
  }
  if (!id_valid) {
    send_error(nullptr, kInvalidRequest, "Invalid request: the id must be a string or an integer");
    return;
  }
  if (!params.is_object()) {
    send_error(reply_id, kInvalidParams, "Invalid params: params must be a JSON object");
    return;
  }
  handle_request(reply_id, method->get<std::string>(), std::move(params), parsed->repeats);
}

void Server::Session::handle_request(const Json& id, const std::string& method, Json params,
                                     const RepeatedKeys& repeats) {
  // The protocol allows nothing but ping before the session is initialised.
  if (!initialize_answered && method != "initialize" && method != "ping") {
    send_error(id, kInvalidRequest,
               "Invalid request: the session is not initialised; only ping may come before initialize");
    return;
  }
  if (method == "initialize") {
    auto requested = params.find("protocolVersion");
    if (requested == params.end() || !requested->is_string()) {
      send_error(id, kInvalidParams, "Invalid params: protocolVersion must be a string");
      return;
    }
    send(make_result_response(id, server.initialize_result(requested->get<std::string>())));
    initialize_answered = true;
    return;
  }
  if (method == "ping") {
    send(make_result_response(id, Json::object()));
    return;
  }
  if (method == "tools/list") {
    Json tools = Json::array();
    for (const auto& entry : server.router_.list()) tools.push_back(entry.to_json());
    send(make_result_response(id, Json{{"tools", std::move(tools)}}));
    return;
  }
  if (method == "tools/call") {
    // A key given twice in the arguments is a fault of the arguments, answered to this request.
    if (auto repeat = repeats.first_within(kArgumentsPath)) {
      const auto error = ToolCallError::invalid_arguments(serde::duplicate_field(repeat->key).message);
      send_error(id, error.code, error.message);
      return;
    }
    start_tool_call(id, std::move(params));
    return;
  }
  send_error(id, kMethodNotFound, "Method not found");
}

void Server::Session::handle_notification(const std::string& method, const Json& params) {
  if (method == "notifications/initialized") {
    if (initialize_answered) handshake_complete = true;
    return;
  }
  if (method == "notifications/cancelled") {
    auto request_id = params.find("requestId");
    if (request_id == params.end() || !is_valid_request_id(*request_id)) return;
    std::lock_guard lock(calls_mutex);
    if (auto call = running_calls.find(id_key(*request_id)); call != running_calls.end()) call->second.cancel();
    return;
  }
  // Other notifications (progress, roots changed, ...) need nothing from a tools-only server.
}

void Server::Session::start_tool_call(const Json& id, Json params) {
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) {
    send_error(id, kInvalidParams, "Invalid params: the tool name must be a string");
    return;
  }
  Json arguments = Json::object();
  if (auto args = params.find("arguments"); args != params.end() && !args->is_null()) {
    if (!args->is_object()) {
      const auto error = ToolCallError::invalid_arguments(std::string("expected a JSON object of arguments, found ") +
                                                          json_type_name(*args));
      send_error(id, error.code, error.message);
      return;
    }
    arguments = std::move(*args);
  }
  CancellationToken cancel = stop.child();
  const std::string key = id_key(id);
  {
    std::lock_guard lock(calls_mutex);
    if (!running_calls.emplace(key, cancel).second) {
      send_error(id, kInvalidRequest, "Invalid request: a request with this id is still running");
      return;
    }
  }
  std::string tool = name->get<std::string>();
  const Dispatch dispatch = server.router_.dispatch_of(tool);
  if (dispatch == Dispatch::Immediate) {
    run_tool_call(id, key, cancel, tool, arguments);
    return;
  }
  // In line, the place is taken here, as the request is read. A call beyond the queue's capacity is
  // answered at once instead of waiting for room: the reader must stay free for what never waits.
  WorkerPool& lane = dispatch == Dispatch::InOrder ? in_order : pool;
  const bool queued = lane.try_submit([this, id, key, cancel, tool, arguments = std::move(arguments)] {
    run_tool_call(id, key, cancel, tool, arguments);
  });
  if (queued) return;
  {
    std::lock_guard lock(calls_mutex);
    running_calls.erase(key);
  }
  spdlog::warn("[mcp] tools/call '{}' refused: {} calls are already waiting", tool, server.options_.max_in_flight);
  send_error(id, kServerBusy,
             "Server busy: " + std::to_string(server.options_.max_in_flight) +
                 " calls are already waiting; try again when one has been answered");
}

void Server::Session::run_tool_call(const Json& id, const std::string& key, const CancellationToken& cancel,
                                    const std::string& tool, const Json& arguments) {
  std::string answer;
  try {
    auto outcome = server.router_.call(tool, arguments, CallContext{cancel});
    answer = outcome ? outcome->response_text(id)
                     : serialize_message(make_error_response(id, outcome.error().code, outcome.error().message));
  } catch (const std::exception& e) {
    spdlog::error("[mcp] tools/call '{}' failed: {}", tool, e.what());
    answer = serialize_message(make_error_response(id, kInternalError, "Internal error"));
  }
  {
    std::lock_guard lock(calls_mutex);
    running_calls.erase(key);
  }
  send_text(std::move(answer));
}

Result<void, McpError> Server::serve(int input_fd, int output_fd) {
  Session session(*this, output_fd);
  LineReader reader(input_fd, options_.max_message_bytes);
  std::optional<McpError> failure;
  for (bool reading = true; reading;) {
    auto next = reader.next();
    switch (next.event) {
      case LineReader::Event::Line:
        session.handle_line(next.text);
        break;
      case LineReader::Event::TooLong:
        session.send_error(
            nullptr, kInvalidRequest,
            "Invalid request: message larger than " + std::to_string(options_.max_message_bytes) + " bytes");
        break;
      case LineReader::Event::Error:
        failure = McpError{McpError::Kind::Io, "reading the input failed: " + next.text, {}};
        reading = false;
        break;
      case LineReader::Event::End:
        reading = false;
        break;
    }
  }
  // A client may close its side right after its last request and still read the answers: let the
  // running calls finish (each has its own time limit) and deliver them.
  session.pool.finish();
  session.in_order.finish();
  session.stop.cancel();
  if (failure) return fail(std::move(*failure));
  if (!session.handshake_complete) {
    return fail(McpError{McpError::Kind::Closed,
                         session.initialize_answered ? "the input ended before the client confirmed initialisation"
                                                     : "the input ended before the client initialised the session",
                         {}});
  }
  return {};
}

} // namespace corvella::mcp
