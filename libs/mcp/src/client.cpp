/*
 * Runs JSON-RPC requests over two descriptors, a child's pipes or streams handed in. A request
 * registers itself in pending_, writes its line and then reads the stream on its own thread if
 * nobody else is reading. A background thread reads while no request waits and hands over when one
 * arrives. The flag reading_, guarded by mutex_, lets one thread at a time use reader_; whoever
 * reads also settles the answers of other requests and signals answered_. When the stream ends or
 * the protocol is broken, connected_ turns false and waiting requests fail.
 */
#include "mcp/client.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

namespace corvella::mcp {

namespace {

McpError protocol_error(std::string message) {
  return McpError{McpError::Kind::Protocol, std::move(message), {}};
}

} // namespace

Result<std::unique_ptr<Client>, McpError> Client::spawn(const ChildSpec& spec, ClientOptions options) {
  auto child = TRY(ChildProcess::spawn(spec));
  // Both descriptors are read before the child is moved away; the child keeps owning them.
  const int read_fd = child->output_fd();
  const int write_fd = child->input_fd();
  return std::unique_ptr<Client>(new Client(std::move(child), read_fd, write_fd, std::move(options)));
}

// The client takes over both descriptors and closes them in its destructor, because there is no
// child to own them.
std::unique_ptr<Client> Client::over_streams(int read_fd, int write_fd, ClientOptions options) {
  return std::unique_ptr<Client>(new Client(nullptr, read_fd, write_fd, std::move(options)));
}

Client::Client(std::unique_ptr<ChildProcess> child, int read_fd, int write_fd, ClientOptions options)
    : options_(std::move(options)),
      child_(std::move(child)),
      read_fd_(read_fd),
      write_fd_(write_fd),
      owns_fds_(child_ == nullptr),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      writer_(write_fd),
      reader_(read_fd, options_.max_message_bytes, wake_fd_) {
  // Started in the body, when every member is initialised, since read_loop uses the reader and the
  // lock at once.
  reader_thread_ = std::thread([this] { read_loop(); });
}

// Closing the server's input comes first, so that a well-behaved server ends by itself. The thread
// is joined before wake_fd_ and read_fd_ are closed, because it may be blocked on both.
Client::~Client() {
  if (child_) {
    // The server ends when its input closes; a server that does not is killed.
    child_->terminate(std::chrono::milliseconds(2000));
  } else if (write_fd_ >= 0) {
    ::close(write_fd_);
  }
  // Stop the reader even if something still holds the other end of its stream open.
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  background_.notify_all();
  wake_reader();
  if (reader_thread_.joinable()) reader_thread_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (owns_fds_ && read_fd_ >= 0) ::close(read_fd_);
  // A child's descriptors are closed by ChildProcess.
}

// The eventfd stays readable until drain_wake empties it, so a wake sent just before the reader
// starts to wait is not lost.
void Client::wake_reader() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

// One read resets the whole counter, so three wakes cost one pause. The descriptor does not block,
// so draining an empty one returns at once.
void Client::drain_wake() {
  std::uint64_t count = 0;
  (void)!::read(wake_fd_, &count, sizeof count);
}

// The background thread alternates between standing back and reading. It is what answers a
// server's ping and notices the end of the stream while no request is running.
void Client::read_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Without a wake descriptor a request could never take the reading over: this thread keeps it.
    while (!stopping_ && connected_ && wake_fd_ >= 0 &&
           (reading_ || waiting_callers_ > 0 || Clock::now() < last_caller_read_ + kCallerQuiet)) {
      // The wait is timed because nothing signals that the quiet period after a caller's read has
      // passed. That period keeps the reading from bouncing between threads when requests follow
      // one another closely.
      background_.wait_for(lock, kCallerQuiet);
    }
    if (stopping_ || !connected_) return;
    // Claimed under the lock, so a request arriving now sees a reader and wakes it instead of
    // reading beside it.
    reading_ = background_reading_ = true;
    lock.unlock();
    // Without a deadline this turn lasts until a request waits, the client stops or the session
    // ends.
    read_turn([this] { return stopping_ || (wake_fd_ >= 0 && waiting_callers_ > 0); }, std::nullopt);
    lock.lock();
    reading_ = background_reading_ = false;
    // A request that woke this thread waits for the reading.
    answered_.notify_all();
  }
}

// The caller must have claimed reading_ and must not hold mutex_, which is taken here and in
// handle_next. `enough` runs with mutex_ held, so it must not lock it again.
void Client::read_turn(const std::function<bool()>& enough, std::optional<Clock::time_point> deadline) {
  for (;;) {
    auto next = reader_.next(deadline);
    if (next.event == LineReader::Event::Paused) {
      // Drained before the conditions are checked: a wake that comes after the drain leaves the
      // descriptor readable and causes another pause, so no change is missed. A wake that concerns
      // someone else just resumes the reading.
      drain_wake();
      std::lock_guard lock(mutex_);
      if (!connected_ || enough() || (deadline && Clock::now() >= *deadline)) return;
      continue;
    }
    if (!handle_next(std::move(next))) return;
    std::lock_guard lock(mutex_);
    if (enough()) return;
  }
}

// Returns true when reading can go on and false once it has ended the session. With strict_output,
// bad output becomes a violation that ends the session; without it, the line is skipped.
bool Client::handle_next(LineReader::Next next) {
  std::optional<std::string> violation;
  switch (next.event) {
    case LineReader::Event::Paused:
      return true;
    case LineReader::Event::Line: {
      if (next.text.find_first_not_of(" \t\r") == std::string::npos) return true;
      auto parsed = parse_json(next.text);
      if (!parsed) {
        if (!options_.strict_output) {
          spdlog::warn("[mcp] the server sent a line that is not JSON ({})", parsed.error().to_string());
          return true;
        }
        violation = "it wrote a line that is not JSON (" + parsed.error().to_string() + ")";
        break;
      }
      violation = handle_message(std::move(*parsed));
      if (!violation) return true;
      break;
    }
    case LineReader::Event::TooLong:
      // The request it answers fails now, not when its time runs out; the rest of the line is skipped.
      if (fail_oversized_answer(next.text)) return true;
      if (!options_.strict_output) {
        spdlog::warn("[mcp] the server sent a message larger than {} bytes; skipped", options_.max_message_bytes);
        return true;
      }
      violation = "it wrote a message larger than " + std::to_string(options_.max_message_bytes) +
                  " bytes that answers no waiting request";
      break;
    // A read error or the end of the stream leaves `violation` empty, so waiting requests report a
    // closed connection and not a broken protocol.
    case LineReader::Event::Error:
      spdlog::warn("[mcp] reading from the server failed: {}", next.text);
      break;
    case LineReader::Event::End:
      break;
  }
  end_session(std::move(violation));
  return false;
}

// The reason is stored under the same lock that clears connected_, so a request that sees the
// session over also finds the reason. Waiting requests are not answered here; each wakes, sees
// connected_ false and removes its own entry.
void Client::end_session(std::optional<std::string> violation) {
  if (violation) spdlog::warn("[mcp] the server broke the protocol, so the session ends: {}", *violation);
  {
    std::lock_guard lock(mutex_);
    violation_ = std::move(violation);
    connected_ = false;
  }
  answered_.notify_all();
  background_.notify_all();
}

// Returns the text of a violation, or nothing when the message was handled or may be ignored. It
// runs on the reading thread, which also writes the replies to the server's own requests.
std::optional<std::string> Client::handle_message(Json message) {
  const bool strict = options_.strict_output;
  if (!message.is_object()) {
    if (strict) return "it wrote a message that is not a JSON object";
    return std::nullopt;
  }
  auto method = message.find("method");
  auto id = message.find("id");
  if (method != message.end()) {
    // A request or notification from the server.
    if (id == message.end() || !is_valid_request_id(*id)) return std::nullopt;
    if (*method == "ping") {
      (void)writer_.write(make_result_response(*id, Json::object()));
    } else {
      (void)writer_.write(make_error_response(*id, kMethodNotFound, "Method not found"));
    }
    return std::nullopt;
  }
  // This client numbers its requests with integers, so an answer with a text id cannot belong to
  // one of them.
  if (id == message.end() || !id->is_number_integer()) {
    if (strict) return "it answered with an id this client never sends";
    return std::nullopt;
  }
  // The answer is built before the lock is taken, to keep the locked part short. The null value is
  // a placeholder that every branch below replaces; when a message has both members, "error" wins
  // over "result".
  Result<Json, McpError> answer = Json();
  if (auto error = message.find("error"); error != message.end()) {
    McpError remote{McpError::Kind::Remote, "the server answered with an error", {}};
    if (error->is_object()) {
      if (auto m = error->find("message"); m != error->end() && m->is_string()) remote.message = m->get<std::string>();
      if (auto c = error->find("code"); c != error->end() && c->is_number_integer()) remote.code = c->get<int>();
    }
    answer = fail(std::move(remote));
  } else if (auto result = message.find("result"); result != message.end()) {
    answer = std::move(*result); // moved, never copied: a result may be large
  } else {
    answer = fail(protocol_error("the server sent an answer without result or error"));
  }
  const auto number = id->get<std::int64_t>();
  std::lock_guard lock(mutex_);
  auto pending = pending_.find(number);
  if (pending == pending_.end()) {
    // An answer after its request gave up is harmless; one to a request never sent is not.
    if (abandoned_.erase(number) > 0 || !strict) return std::nullopt;
    return "it answered request " + std::to_string(number) + ", which was never sent";
  }
  pending->second->answer = std::move(answer);
  // The waiting request shares ownership of the entry, so its answer outlives this erase.
  pending_.erase(pending);
  // All requests wait on the same condition variable, so all are woken and each checks its own
  // entry.
  answered_.notify_all();
  return std::nullopt;
}

// Returns true when the id belongs to a waiting or an abandoned request, so the session can go on.
// The id arrives as JSON text: 7 can match a request, while "7" in quotes is a string and cannot.
bool Client::fail_oversized_answer(const std::string& id_text) {
  auto id = parse_json(id_text);
  if (!id || !id->is_number_integer()) return false;
  const auto number = id->get<std::int64_t>();
  std::lock_guard lock(mutex_);
  if (abandoned_.erase(number) > 0) return true;
  auto pending = pending_.find(number);
  if (pending == pending_.end()) return false;
  spdlog::warn("[mcp] the answer to request {} is larger than {} bytes; the request fails", number,
               options_.max_message_bytes);
  pending->second->answer =
      fail(protocol_error("the answer is larger than " + std::to_string(options_.max_message_bytes) +
                          " bytes, the most this client reads"));
  pending_.erase(pending);
  answered_.notify_all();
  return true;
}

// Must be called without mutex_, which it takes itself. A recorded violation comes before the
// child's exit status, as the more precise cause.
McpError Client::closed_error() {
  {
    std::lock_guard lock(mutex_);
    if (violation_) return McpError{McpError::Kind::Protocol, "the MCP server broke the protocol: " + *violation_, {}};
  }
  std::string message = "the MCP server closed the connection";
  if (child_) {
    // The stream can end slightly before the process does, so a short wait lets the message say,
    // for example, "the MCP server exited with status 1".
    if (auto exit = child_->wait_for(std::chrono::milliseconds(200))) {
      message = "the MCP server " + exit->describe();
    }
  }
  return McpError{McpError::Kind::Closed, std::move(message), {}};
}

// Fails with the server's error, a timeout, a cancellation or the reason the session ended. The
// time limit is counted from after the message is written.
Result<Json, McpError> Client::request(std::string_view method, std::optional<Json> params,
                                       std::chrono::milliseconds timeout, const CancellationToken* cancel) {
  auto pending = std::make_shared<Pending>();
  std::int64_t id = 0;
  bool connected = false;
  {
    std::lock_guard lock(mutex_);
    connected = connected_;
    if (connected) {
      id = next_id_++;
      // Registered before the message is written, because another thread may read the answer
      // before the write returns. Checking connected_ under the same lock keeps a request from
      // joining a session that has already ended.
      pending_.emplace(id, pending);
    }
  }
  if (!connected) return fail(closed_error());
  if (auto sent = writer_.write(make_request(id, method, std::move(params))); !sent) {
    {
      std::lock_guard lock(mutex_);
      pending_.erase(id);
    }
    // A closed pipe is reported through closed_error, which can add the child's exit status or the
    // violation.
    if (sent.error().kind == McpError::Kind::Closed) return fail(closed_error());
    return fail(sent.error());
  }
  CancellationToken::Registration wake;
  if (cancel != nullptr) {
    // A cancellation must reach this thread in either state: the signal wakes it from answered_,
    // and the wake descriptor interrupts a blocking read. Notifying under the lock keeps it from
    // slipping between the check and the wait.
    wake = cancel->on_cancel([this] {
      {
        std::lock_guard lock(mutex_);
        answered_.notify_all();
      }
      wake_reader();
    });
  }
  const auto deadline = Clock::now() + timeout;
  const auto cancelled_now = [&] { return cancel != nullptr && cancel->is_cancelled(); };
  std::unique_lock lock(mutex_);
  // The background thread's turn ends once this count is above zero.
  ++waiting_callers_;
  bool woke_background = false;
  bool settled = false;
  for (;;) {
    // Tested before the deadline, so an answer that arrives just as the time runs out still
    // counts.
    settled = pending->answer.has_value() || !connected_ || cancelled_now();
    if (settled || Clock::now() >= deadline) break;
    if (!reading_ && wake_fd_ >= 0) {
      // Nobody reads: this thread does, until its own answer comes.
      reading_ = true;
      lock.unlock();
      // Messages for other requests are handled on the way. The turn also ends at the deadline or
      // with the session, and the loop then decides which case it was.
      read_turn([&] { return pending->answer.has_value() || cancelled_now(); }, deadline);
      lock.lock();
      reading_ = false;
      last_caller_read_ = Clock::now();
      // Another request waits: its thread reads on.
      if (waiting_callers_ > 1) answered_.notify_all();
      continue;
    }
    if (background_reading_ && !woke_background) {
      // The client's own thread reads: it hands the reading over as soon as it looks up.
      wake_reader();
      // One wake is enough, since the background turn ends as soon as it sees a waiting request.
      // Further ones would only interrupt a later reader.
      woke_background = true;
    }
    answered_.wait_until(lock, deadline);
  }
  --waiting_callers_;
  // An answer wins even when the request was cancelled at the same moment.
  if (pending->answer) return std::move(*pending->answer);
  pending_.erase(id);
  const bool was_connected = connected_;
  // Remembered so that a late answer is not taken for a violation; after the session has ended,
  // none will be read.
  if (was_connected) abandoned_.insert(id);
  lock.unlock();
  if (!was_connected) return fail(closed_error());
  // `settled` is false when the deadline ended the loop, so a cancellation that comes after that
  // is still reported as a timeout.
  const bool cancelled = settled && cancel != nullptr && cancel->is_cancelled();
  (void)notify("notifications/cancelled",
               Json{{"requestId", id}, {"reason", cancelled ? "cancelled by the caller" : "timed out"}});
  if (cancelled) return fail(McpError{McpError::Kind::Cancelled, std::string(method) + " was cancelled", {}});
  return fail(McpError{McpError::Kind::Timeout,
                       std::string(method) + " got no answer within " + std::to_string(timeout.count()) + " ms",
                       {}});
}

// Success means only that the line was written; a notification has no id and gets no answer.
Result<void, McpError> Client::notify(std::string_view method, std::optional<Json> params) {
  return writer_.write(make_notification(method, std::move(params)));
}

// Runs the handshake: request, check of the answer, then the initialized notification. Missing
// server name, version, instructions or capabilities leave the defaults, but a missing protocol
// version is an error.
Result<InitializeResult, McpError> Client::initialize(std::chrono::milliseconds timeout) {
  Json params{
      {"protocolVersion", options_.protocol_version},
      {"capabilities", Json::object()},
      {"clientInfo", Json{{"name", options_.client_name}, {"version", options_.client_version}}},
  };
  Json answer = TRY(request("initialize", std::move(params), timeout));
  if (!answer.is_object()) return fail(protocol_error("the initialize answer is not an object"));
  InitializeResult out;
  auto version = answer.find("protocolVersion");
  if (version == answer.end() || !version->is_string()) {
    return fail(protocol_error("the initialize answer has no protocol version"));
  }
  out.protocol_version = version->get<std::string>();
  // Checked before the notification below, so a server with an unknown revision is never told that
  // the handshake is complete.
  if (!is_supported_protocol_version(out.protocol_version)) {
    return fail(protocol_error("the server speaks protocol revision " + out.protocol_version +
                               ", which this client does not support"));
  }
  if (auto info = answer.find("serverInfo"); info != answer.end() && info->is_object()) {
    if (auto n = info->find("name"); n != info->end() && n->is_string()) out.server_name = n->get<std::string>();
    if (auto v = info->find("version"); v != info->end() && v->is_string()) out.server_version = v->get<std::string>();
  }
  if (auto i = answer.find("instructions"); i != answer.end() && i->is_string())
    out.instructions = i->get<std::string>();
  if (auto c = answer.find("capabilities"); c != answer.end() && c->is_object()) out.capabilities = *c;
  TRY(notify("notifications/initialized", std::nullopt));
  return out;
}

// Follows nextCursor from page to page and returns the entries in the order received. One entry
// that cannot be read fails the whole list.
Result<std::vector<ToolEntry>, McpError> Client::list_tools(std::chrono::milliseconds timeout) {
  std::vector<ToolEntry> tools;
  std::optional<std::string> cursor;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Json params = Json::object();
    if (cursor) params["cursor"] = *cursor;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // All pages share one time limit: with 5000 ms and a first page that took 1200 ms, the next
    // gets 3800 ms. The minimum of 1 ms lets an exhausted limit go through request as usual, with
    // no zero or negative timeout.
    Json answer = TRY(request("tools/list", std::move(params), std::max(left, std::chrono::milliseconds(1))));
    if (!answer.is_object()) return fail(protocol_error("the tools/list answer is not an object"));
    auto list = answer.find("tools");
    if (list == answer.end() || !list->is_array()) return fail(protocol_error("the tools/list answer has no tools"));
    for (const auto& item : *list) tools.push_back(TRY(ToolEntry::from_json(item)));
    auto next = answer.find("nextCursor");
    if (next == answer.end() || !next->is_string()) break;
    cursor = next->get<std::string>();
  }
  return tools;
}

// A JSON-RPC error comes back as an McpError of kind Remote, while a failure inside the tool is a
// result with its error flag set.
Result<ToolCallResult, McpError> Client::call_tool(std::string_view name, Json arguments,
                                                   std::chrono::milliseconds timeout, const CancellationToken* cancel) {
  Json params{{"name", name}, {"arguments", std::move(arguments)}};
  Json answer = TRY(request("tools/call", std::move(params), timeout, cancel));
  return ToolCallResult::from_json(answer);
}

// Only the arrival of a result counts; its content is ignored.
Result<void, McpError> Client::ping(std::chrono::milliseconds timeout) {
  TRY(request("ping", std::nullopt, timeout));
  return {};
}

// Reflects what has been read so far: a server that has died still counts as connected until a
// reader meets the end of its stream.
bool Client::is_connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

// Does not wait, but if the child has just ended, this call reaps it and kills the rest of its
// group.
std::optional<ChildExit> Client::child_exit() {
  if (!child_) return std::nullopt;
  return child_->try_wait();
}

// Does not mark the session as ended; that happens when a reader meets the end of the stream.
std::optional<ChildExit> Client::terminate(std::chrono::milliseconds grace) {
  if (!child_) return std::nullopt;
  return child_->terminate(grace);
}

std::optional<pid_t> Client::child_pid() const {
  if (!child_) return std::nullopt;
  return child_->pid();
}

} // namespace corvella::mcp
