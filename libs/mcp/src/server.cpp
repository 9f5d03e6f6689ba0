#include "mcp/server.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "mcp/framing.hpp"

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

// The calls of one dispatch: at most `concurrency` run at once, at most `capacity` are running or waiting.
// A waiting call holds no thread: the thread that ends a call of the lane takes the next one, in the
// order they came. So a call waits only while the lane is full (concurrency running); then every one of
// those threads will come back for it.
struct Lane {
  std::size_t concurrency;
  std::size_t capacity;
  std::size_t running = 0;
  std::deque<std::function<void()>> waiting;
};

// What the reading thread is to run itself once it has handed the reading on.
struct OwnCall {
  Lane* lane = nullptr;
  std::function<void()> run;
};

// The state of one serve() run. Its threads take turns at reading (leader and followers): one reads and
// answers what needs no wait at once; a call that can start at once (its lane has room and nobody waits
// in it) runs on the thread that read it, with no hand-over to another thread. The reading goes on while
// it runs, so that the call's cancellation and every other request are still read: while calls come one
// after another, an idle thread watches (kWatchTick) and reads on in its place once it finds the reading
// left with a running call; after a quiet while, the reading is handed on to an idle thread before the
// call runs. A short call so never wakes another thread, and the thread that answered it, still awake,
// reads the next request. The threads are as many as can run calls at once and one more, so one is
// always free to read.
struct Server::Session {
  using Clock = std::chrono::steady_clock;
  // How often the watching thread looks whether the reading was left with a running call: at most this
  // late is a request read that comes while a call runs.
  static constexpr std::chrono::milliseconds kWatchTick{2};
  // How long after the last call a thread still watches.
  static constexpr std::chrono::milliseconds kWatchQuiet{100};

  Server& server;
  MessageWriter writer;
  LineReader reader;
  CancellationToken stop; // parent of every call's token
  std::mutex calls_mutex;
  std::map<std::string, CancellationToken> running_calls;
  // Touched only by the thread that reads.
  bool initialize_answered = false;
  bool handshake_complete = false;

  // Where a thread waits for its turn at reading; one per thread, living as long as the session, so
  // that the reading can be handed on after the lock is let go (the woken thread then finds it free).
  struct Waiting {
    std::condition_variable woken;
    bool reading = false;
  };
  std::unique_ptr<Waiting[]> waiting_places;
  // The turns at reading and the lanes; guarded by turns_mutex. The reading goes to the thread that
  // waited least (the last of `idle`): its processor and caches are still warm, and the calls keep to
  // few threads.
  std::mutex turns_mutex;
  std::vector<Waiting*> idle;
  bool reading_taken = false;
  // The idle thread that watches, if any; and the thread that kept the reading while it runs a call.
  Waiting* watcher = nullptr;
  Waiting* left_reading = nullptr;
  Clock::time_point last_call_started{};
  bool input_over = false;
  std::optional<McpError> failure;
  Lane pool;
  // The lane of in-order tools: one call at a time, so its queue is the order in which the requests were read.
  Lane in_order;

  Session(Server& s, int input_fd, int output_fd)
      : server(s),
        writer(output_fd),
        reader(input_fd, s.options_.max_message_bytes),
        pool{std::max<std::size_t>(1, s.options_.worker_threads), std::max<std::size_t>(1, s.options_.max_in_flight)},
        in_order{1, std::max<std::size_t>(1, s.options_.max_in_flight)} {
    waiting_places = std::make_unique<Waiting[]>(thread_count());
  }

  std::size_t thread_count() const { return pool.concurrency + in_order.concurrency + 1; }
  // One thread's life: wait for the turn at reading, read until a call is to run here, run it and the
  // calls that waited behind it in its lane, and again; until the input has ended.
  void take_turns(Waiting& mine);
  // Reads and answers until a call is to run on this thread (given back; the reading handed on, or left
  // for the watching thread to take) or the input ends (nothing given back).
  std::optional<OwnCall> read_until_own_call(Waiting& mine);
  // Gives the reading to the thread that waited least for it, or leaves it to the next one that asks.
  void hand_on_reading();
  // Waits until the reading is this thread's or the input is over; watches while calls come.
  void wait_for_reading(std::unique_lock<std::mutex>& lock, Waiting& mine);
  void run_in_lane(OwnCall call);

  void send(const Json& message) { send_text(serialize_message(message)); }
  void send_text(std::string line) {
    auto written = writer.write_text(std::move(line));
    if (!written) spdlog::debug("[mcp] answer not delivered: {}", written.error().to_string());
  }
  void send_error(const Json& id, int code, std::string message) {
    send(make_error_response(id, code, std::move(message)));
  }

  // Each gives back the call this thread is to run, when there is one.
  std::optional<OwnCall> handle_line(const std::string& line);
  std::optional<OwnCall> handle_request(const Json& id, const std::string& method, Json params,
                                        const RepeatedKeys& repeats);
  void handle_notification(const std::string& method, const Json& params);
  std::optional<OwnCall> start_tool_call(const Json& id, Json params);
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

std::optional<OwnCall> Server::Session::handle_line(const std::string& line) {
  if (is_blank(line)) return std::nullopt;
  // Repeats are noted, not refused, so that one inside a call's arguments can be answered to its
  // request like any other fault of the arguments; a repeat in the message itself stays a parse error.
  // Faults carry the position and the reason, never the line: it may hold a caller's SQL and data.
  auto parsed = parse_json_noting_repeats(line);
  if (parsed && parsed->repeats.first_outside(kArgumentsPath)) parsed = fail(parse_json(line).error());
  if (!parsed) {
    spdlog::debug("[mcp] a line that is not JSON: {}", parsed.error().to_string());
    send_error(nullptr, kParseError, "Parse error: " + parsed.error().to_string());
    return std::nullopt;
  }
  Json& message = parsed->value;
  if (message.is_array()) {
    send_error(nullptr, kInvalidRequest, "Invalid request: batches are not supported");
    return std::nullopt;
  }
  if (!message.is_object()) {
    send_error(nullptr, kInvalidRequest, "Invalid request: a message must be a JSON object");
    return std::nullopt;
  }
  auto id_it = message.find("id");
  const bool has_id = id_it != message.end();
  const bool id_valid = has_id && is_valid_request_id(*id_it);
  const Json reply_id = id_valid ? *id_it : Json(nullptr);

  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") {
    send_error(reply_id, kInvalidRequest, "Invalid request: \"jsonrpc\" must be \"2.0\"");
    return std::nullopt;
  }
  auto method = message.find("method");
  if (method == message.end()) {
    // A response: we send no requests of our own, so there is nothing to match it with.
    if (message.contains("result") || message.contains("error")) return std::nullopt;
    send_error(reply_id, kInvalidRequest, "Invalid request: no method");
    return std::nullopt;
  }
  if (!method->is_string()) {
    send_error(reply_id, kInvalidRequest, "Invalid request: the method must be a string");
    return std::nullopt;
  }
  auto params_it = message.find("params");
  const bool params_present = params_it != message.end() && !params_it->is_null();
  // Moved out, never copied: the arguments in it may be large.
  Json params = params_present ? std::move(*params_it) : Json::object();

  if (!has_id) {
    if (!params.is_object()) params = Json::object();
    handle_notification(method->get<std::string>(), params);
    return std::nullopt;
  }
  if (!id_valid) {
    send_error(nullptr, kInvalidRequest, "Invalid request: the id must be a string or an integer");
    return std::nullopt;
  }
  if (!params.is_object()) {
    send_error(reply_id, kInvalidParams, "Invalid params: params must be a JSON object");
    return std::nullopt;
  }
  return handle_request(reply_id, method->get<std::string>(), std::move(params), parsed->repeats);
}

std::optional<OwnCall> Server::Session::handle_request(const Json& id, const std::string& method, Json params,
                                                       const RepeatedKeys& repeats) {
  // The protocol allows nothing but ping before the session is initialised.
  if (!initialize_answered && method != "initialize" && method != "ping") {
    send_error(id, kInvalidRequest,
               "Invalid request: the session is not initialised; only ping may come before initialize");
    return std::nullopt;
  }
  if (method == "initialize") {
    auto requested = params.find("protocolVersion");
    if (requested == params.end() || !requested->is_string()) {
      send_error(id, kInvalidParams, "Invalid params: protocolVersion must be a string");
      return std::nullopt;
    }
    send(make_result_response(id, server.initialize_result(requested->get<std::string>())));
    initialize_answered = true;
    return std::nullopt;
  }
  if (method == "ping") {
    send(make_result_response(id, Json::object()));
    return std::nullopt;
  }
  if (method == "tools/list") {
    Json tools = Json::array();
    for (const auto& entry : server.router_.list()) tools.push_back(entry.to_json());
    send(make_result_response(id, Json{{"tools", std::move(tools)}}));
    return std::nullopt;
  }
  if (method == "tools/call") {
    // A key given twice in the arguments is a fault of the arguments, answered to this request.
    if (auto repeat = repeats.first_within(kArgumentsPath)) {
      const auto error = ToolCallError::invalid_arguments(serde::duplicate_field(repeat->key).message);
      send_error(id, error.code, error.message);
      return std::nullopt;
    }
    return start_tool_call(id, std::move(params));
  }
  send_error(id, kMethodNotFound, "Method not found");
  return std::nullopt;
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

std::optional<OwnCall> Server::Session::start_tool_call(const Json& id, Json params) {
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) {
    send_error(id, kInvalidParams, "Invalid params: the tool name must be a string");
    return std::nullopt;
  }
  Json arguments = Json::object();
  if (auto args = params.find("arguments"); args != params.end() && !args->is_null()) {
    if (!args->is_object()) {
      const auto error = ToolCallError::invalid_arguments(std::string("expected a JSON object of arguments, found ") +
                                                          json_type_name(*args));
      send_error(id, error.code, error.message);
      return std::nullopt;
    }
    arguments = std::move(*args);
  }
  CancellationToken cancel = stop.child();
  const std::string key = id_key(id);
  {
    std::lock_guard lock(calls_mutex);
    if (!running_calls.emplace(key, cancel).second) {
      send_error(id, kInvalidRequest, "Invalid request: a request with this id is still running");
      return std::nullopt;
    }
  }
  std::string tool = name->get<std::string>();
  const Dispatch dispatch = server.router_.dispatch_of(tool);
  if (dispatch == Dispatch::Immediate) {
    run_tool_call(id, key, cancel, tool, arguments);
    return std::nullopt;
  }
  // In line, the place is taken here, as the request is read. A call beyond the lane's capacity is
  // answered at once instead of waiting for room: the reader must stay free for what never waits.
  Lane& lane = dispatch == Dispatch::InOrder ? in_order : pool;
  std::function<void()> run = [this, id, key, cancel, tool, arguments = std::move(arguments)] {
    run_tool_call(id, key, cancel, tool, arguments);
  };
  {
    std::lock_guard lock(turns_mutex);
    if (lane.running + lane.waiting.size() < lane.capacity) {
      if (lane.running < lane.concurrency) {
        ++lane.running;
        return OwnCall{&lane, std::move(run)};
      }
      lane.waiting.push_back(std::move(run));
      return std::nullopt;
    }
  }
  {
    std::lock_guard lock(calls_mutex);
    running_calls.erase(key);
  }
  spdlog::warn("[mcp] tools/call '{}' refused: {} calls are already waiting", tool, server.options_.max_in_flight);
  send_error(id, kServerBusy,
             "Server busy: " + std::to_string(server.options_.max_in_flight) +
                 " calls are already waiting; try again when one has been answered");
  return std::nullopt;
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

std::optional<OwnCall> Server::Session::read_until_own_call(Waiting& mine) {
  for (;;) {
    auto next = reader.next();
    switch (next.event) {
      case LineReader::Event::Line:
        if (auto own = handle_line(next.text)) {
          bool watched = false;
          {
            std::lock_guard lock(turns_mutex);
            last_call_started = Clock::now();
            if (watcher != nullptr) {
              left_reading = &mine;
              watched = true;
            }
          }
          if (!watched) hand_on_reading();
          return own;
        }
        break;
      case LineReader::Event::Paused: // the reader has no wake descriptor
        break;
      case LineReader::Event::TooLong:
        send_error(
            nullptr, kInvalidRequest,
            "Invalid request: message larger than " + std::to_string(server.options_.max_message_bytes) + " bytes");
        break;
      case LineReader::Event::Error:
      case LineReader::Event::End: {
        {
          std::lock_guard lock(turns_mutex);
          if (next.event == LineReader::Event::Error) {
            failure = McpError{McpError::Kind::Io, "reading the input failed: " + next.text, {}};
          }
          input_over = true;
          for (Waiting* waiting : idle) waiting->woken.notify_one();
          idle.clear();
        }
        return std::nullopt;
      }
    }
  }
}

void Server::Session::hand_on_reading() {
  Waiting* next = nullptr;
  {
    std::lock_guard lock(turns_mutex);
    if (idle.empty()) {
      // The next thread to end its call takes the reading.
      reading_taken = false;
      return;
    }
    next = idle.back();
    idle.pop_back();
    next->reading = true;
  }
  // Woken after the lock is let go: woken under it, the thread would wake only to wait for the lock,
  // and this one, about to run its call, would have to wake it a second time.
  next->woken.notify_one();
}

void Server::Session::run_in_lane(OwnCall call) {
  for (std::function<void()> run = std::move(call.run);;) {
    try {
      run();
    } catch (...) {
      // run_tool_call answers every failure of a tool itself; nothing else may end this thread's turns.
      spdlog::error("[mcp] a tool call ended with an unexpected failure");
    }
    std::lock_guard lock(turns_mutex);
    if (call.lane->waiting.empty()) {
      --call.lane->running;
      return;
    }
    run = std::move(call.lane->waiting.front());
    call.lane->waiting.pop_front();
  }
}

void Server::Session::wait_for_reading(std::unique_lock<std::mutex>& lock, Waiting& mine) {
  mine.reading = false;
  idle.push_back(&mine);
  while (!mine.reading && !input_over) {
    const auto now = Clock::now();
    const bool calls_come = now - last_call_started <= kWatchQuiet;
    if (watcher == nullptr && calls_come) watcher = &mine;
    if (watcher != &mine) {
      mine.woken.wait(lock);
      continue;
    }
    if (left_reading != nullptr) {
      // The reading thread runs a call: read on in its place.
      left_reading = nullptr;
      idle.erase(std::find(idle.begin(), idle.end(), &mine));
      mine.reading = true;
      break;
    }
    if (!calls_come) {
      watcher = nullptr;
      continue;
    }
    mine.woken.wait_for(lock, kWatchTick);
  }
  if (watcher == &mine) watcher = nullptr;
}

void Server::Session::take_turns(Waiting& mine) {
  bool reading = false;
  for (;;) {
    if (!reading) {
      std::unique_lock lock(turns_mutex);
      if (input_over) return;
      if (reading_taken) {
        wait_for_reading(lock, mine);
        if (!mine.reading) return;
      }
      reading_taken = true;
    }
    auto own = read_until_own_call(mine);
    if (!own) return;
    run_in_lane(std::move(*own));
    // Unless the watching thread took it, the reading is still this thread's.
    std::lock_guard lock(turns_mutex);
    reading = left_reading == &mine;
    if (reading) left_reading = nullptr;
  }
}

Result<void, McpError> Server::serve(int input_fd, int output_fd) {
  Session session(*this, input_fd, output_fd);
  std::vector<std::thread> others;
  others.reserve(session.thread_count() - 1);
  for (std::size_t i = 1; i < session.thread_count(); ++i) {
    others.emplace_back([&session, i] { session.take_turns(session.waiting_places[i]); });
  }
  session.take_turns(session.waiting_places[0]);
  // A client may close its side right after its last request and still read the answers: the running
  // calls finish (each has its own time limit), those waiting behind them run, and all are delivered.
  for (auto& thread : others) thread.join();
  session.stop.cancel();
  if (session.failure) return fail(std::move(*session.failure));
  if (!session.handshake_complete) {
    return fail(McpError{McpError::Kind::Closed,
                         session.initialize_answered ? "the input ended before the client confirmed initialisation"
                                                     : "the input ended before the client initialised the session",
                         {}});
  }
  return {};
}

} // namespace corvella::mcp
