/*
 * Lets one running instance per user take the command lines of later launches, over a Unix socket
 * in a folder private to that user. A file lock in the folder decides which process may listen:
 * the holder binds the socket and serves it on a background thread, while a launch that finds the
 * lock taken connects and sends its arguments as a JSON array. The sender marks the end of its
 * message by closing its writing side, and the server replies "ok" before passing the arguments to
 * its handler. Lock before listening, since listening replaces whatever socket file is there. The
 * last functions rewrite links and arguments so they can be logged without credentials or query
 * values.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/json.hpp"
#include "util/text.hpp"

namespace corvella::platform {

namespace {

constexpr const char* kSocketName = "instance.sock";
constexpr const char* kLockName = "instance.lock";
// One launch's arguments; anything larger is not a command line of ours.
constexpr std::size_t kMaxMessage = 64 * 1024;
// How long a later launch has, from its connection, to send its arguments.
constexpr std::chrono::milliseconds kConnectionDeadline{2000};
// Connections served at once; further ones wait in the socket's backlog until one ends.
constexpr std::size_t kMaxConnections = 16;

// Reads errno at the moment it is called, so use it straight after the failing call, before
// another call can overwrite the value.
std::string errno_text(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

// A file descriptor closed when it leaves scope.
struct Fd {
  // -1 means nothing is owned. Moving leaves -1 in the source, so a descriptor has one owner and
  // is closed once.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  // Erasing from the vector of connections shifts later elements down by move assignment, so the
  // descriptor being overwritten has to be closed here or it would leak.
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  int release() { return std::exchange(fd, -1); }
};

// One later launch's connection: what it has sent so far, and the moment by which it must have sent
// everything. Each connection has its own deadline, so a launch that sends slowly (or not at all) is
// dropped at its deadline and never holds up another.
struct Connection {
  Fd fd;
  std::string data;
  std::chrono::steady_clock::time_point deadline;
};

// What reading a connection's available bytes came to.
enum class Receipt {
  Waiting,  // more may come
  Complete, // the peer closed its side: `data` is the whole message
  TooLarge, // more than one launch's arguments
  Failed,   // the connection broke
};

// Drains what the socket holds now without blocking, so one slow sender can't stall the serving
// thread. The limit is checked after each chunk: exactly 65536 bytes still pass, and `data` can
// overshoot by at most one buffer before TooLarge is returned.
Receipt receive_available(Connection& connection) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(connection.fd.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Receipt::Waiting : Receipt::Failed;
    if (n == 0) return Receipt::Complete;
    connection.data.append(buffer, static_cast<std::size_t>(n));
    if (connection.data.size() > kMaxMessage) return Receipt::TooLarge;
  }
}

// A later launch's message: a JSON array of texts.
std::optional<std::vector<std::string>> read_arguments(std::string_view message) {
  auto parsed = parse_json(message);
  if (!parsed || !parsed.value().is_array()) return std::nullopt;
  std::vector<std::string> arguments;
  for (const auto& item : parsed.value()) {
    // One item that is not a text rejects the whole message, so the handler never gets a partial
    // command line. An empty array is valid and gives an empty list, which differs from nullopt.
    if (!item.is_string()) return std::nullopt;
    arguments.push_back(item.get<std::string>());
  }
  return arguments;
}

Result<sockaddr_un, InstanceError> socket_address(const std::filesystem::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / kSocketName).string();
  // The terminating zero must fit as well, hence >=. With the 108-byte sun_path of Linux, a path
  // of 107 characters is the longest accepted. Cutting it short instead would address a different
  // file.
  if (path.size() >= sizeof(address.sun_path)) return fail(std::string("the instance socket path is too long"));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Asks the kernel who is at the other end, so the answer does not depend on anything the peer
// sends. Both sides use it: the server before it reads a connection, the later launch before it
// sends its arguments. A failed query counts as another user.
bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone away into an error return; without it SIGPIPE would
    // by default end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side, the limit, or `timeout_ms` without data.
std::optional<std::string> read_all(int fd, int timeout_ms) {
  std::string data;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The timeout starts afresh on every pass, so it limits the silence between chunks and not the
    // total time. Expiry (0) and a poll error both end in nullopt, and what was read so far is
    // discarded.
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kMaxMessage) return std::nullopt;
  }
}

} // namespace

Result<std::filesystem::path, InstanceError> prepare_instance_folder(const std::filesystem::path& folder) {
  // An existing folder is not an error here, but it may have been made by someone else, so its
  // type, owner and mode are checked below in either case.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(errno_text("cannot create " + folder.string()));
  struct stat info {};
  // lstat does not follow a symbolic link, so a link placed under this name fails the S_ISDIR test
  // even when it points to a suitable folder.
  if (::lstat(folder.c_str(), &info) != 0) return fail(errno_text("cannot inspect " + folder.string()));
  // Any permission for group or others refuses the folder: 0755 & 077 leaves 055 and fails, 0700 &
  // 077 leaves 0 and passes. The mode is not repaired, only reported.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return fail(fmt::format("{} is not a private folder of this user", folder.string()));
  }
  return folder;
}

Result<std::filesystem::path, InstanceError> instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset. The fallback lies in the temporary directory, which users
  // may share, so the user id in the name keeps their folders apart.
  if (runtime != nullptr && *runtime != '\0')
    return prepare_instance_folder(std::filesystem::path(runtime) / "corvella");
  return prepare_instance_folder(std::filesystem::temp_directory_path() / fmt::format("corvella-{}", ::getuid()));
}

// Has three outcomes: a lock, an empty optional when another process holds it, or an error. The
// kernel drops an flock when its last descriptor closes, even after a crash, so a leftover lock
// file does not block the next start. The file is not deleted, because a process could then lock a
// new file while another still holds the old one.
Result<std::optional<InstanceLock>, InstanceError> InstanceLock::acquire(const std::filesystem::path& folder) {
  const auto path = folder / kLockName;
  // O_CLOEXEC matters for the lock itself: a program started from this one would otherwise inherit
  // the descriptor and keep the lock held after this process ends.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.fd < 0) return fail(errno_text("cannot open " + path.string()));
  if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<InstanceLock>{};
    return fail(errno_text("cannot lock " + path.string()));
  }
  return std::optional<InstanceLock>{InstanceLock(fd.release())};
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller must already hold the instance lock, because the existing socket file is removed
// without asking whether anyone still listens on it.
Result<std::unique_ptr<InstanceServer>, InstanceError> InstanceServer::listen(const std::filesystem::path& folder,
                                                                              ArgumentsHandler handler) {
  const sockaddr_un address = TRY(socket_address(folder));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return fail(errno_text("cannot create the instance socket"));
  // Whoever holds the instance lock owns the socket name: a file left by an ended instance goes.
  ::unlink(address.sun_path);
  if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return fail(errno_text("cannot bind the instance socket"));
  }
  ::chmod(address.sun_path, 0600);
  // Between bind and this call a connecting launch gets ECONNREFUSED, which
  // hand_to_running_instance treats as a reason to try again.
  if (::listen(fd.fd, 8) != 0) return fail(errno_text("cannot listen on the instance socket"));
  return std::unique_ptr<InstanceServer>(new InstanceServer(fd.release(), address.sun_path, std::move(handler)));
}

InstanceServer::InstanceServer(int fd, std::filesystem::path path, ArgumentsHandler handler)
    : fd_(fd), path_(std::move(path)), handler_(std::move(handler)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  // Started last, since serve() uses the descriptors and the handler from its first pass on.
  thread_ = std::thread([this] { serve(); });
}

// The order matters: a byte in the pipe wakes poll, the join waits for serve() to return, and only
// then are the descriptors it polls closed. The server must not be destroyed from its own handler,
// which runs on the thread being joined. Keep the instance lock until this is done, or the removal
// could hit the socket file of a new instance.
InstanceServer::~InstanceServer() {
  if (wake_[1] >= 0) {
    const char stop = 's';
    [[maybe_unused]] auto n = ::write(wake_[1], &stop, 1);
  }
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  for (int f : wake_) {
    if (f >= 0) ::close(f);
  }
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

// One thread multiplexes everything with poll. Each pass drops expired connections, waits, handles
// those that have something to report, and accepts at most one new connection.
void InstanceServer::serve() {
  using Clock = std::chrono::steady_clock;
  std::vector<Connection> connections;
  for (;;) {
    const auto now = Clock::now();
    std::erase_if(connections, [&](const Connection& c) {
      if (c.deadline > now) return false;
      spdlog::warn("[SINGLE-INSTANCE] a later launch did not send its arguments in time");
      return true;
    });
    // Slot 0 is the listening socket, slot 1 the wake pipe, and connection i sits at slot i + 2.
    // At the connection limit slot 0 stays in place with no requested events, so the numbering
    // holds while new launches wait.
    std::vector<pollfd> watched{{fd_, static_cast<short>(connections.size() < kMaxConnections ? POLLIN : 0), 0},
                                {wake_[0], POLLIN, 0}};
    int timeout_ms = -1;
    for (const Connection& c : connections) {
      watched.push_back({c.fd.fd, POLLIN, 0});
      // Rounded up, because 0.4 ms rounded down would give a timeout of 0 and make the loop spin
      // until the deadline. The nearest deadline wins: with 1500 and 700 ms left, poll waits 700.
      // With no connections the timeout stays -1 and poll waits indefinitely.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      timeout_ms = timeout_ms < 0 ? static_cast<int>(left) : std::min(timeout_ms, static_cast<int>(left));
    }
    const int ready = ::poll(watched.data(), watched.size(), timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // A stop request comes before pending work: connections still open are closed unanswered as
    // the vector goes out of scope.
    if (ready < 0 || (watched[1].revents & POLLIN) != 0) return;

    // Connections that sent something (or closed), from the back so that erasing keeps the indexes.
    for (std::size_t i = connections.size(); i-- > 0;) {
      // Any reported event counts, not just POLLIN, so that a hang-up or error is also read and
      // the connection removed.
      if (watched[i + 2].revents == 0) continue;
      const Receipt receipt = receive_available(connections[i]);
      if (receipt == Receipt::Waiting) continue;
      // Moved out before the erase so that the socket stays open for the reply; it closes when
      // `done` leaves scope, on the rejecting paths too.
      Connection done = std::move(connections[i]);
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      if (receipt == Receipt::TooLarge) {
        spdlog::warn("[SINGLE-INSTANCE] a later launch sent more than {} bytes of arguments", kMaxMessage);
        continue;
      }
      if (receipt == Receipt::Failed) {
        spdlog::warn("[SINGLE-INSTANCE] a later launch sent no readable arguments");
        continue;
      }
      auto arguments = read_arguments(done.data);
      if (!arguments) {
        spdlog::warn("[SINGLE-INSTANCE] a later launch sent malformed arguments");
        continue;
      }
      write_all(done.fd.fd, "ok");
      // The handler logs the (redacted) arguments themselves.
      spdlog::debug("[SINGLE-INSTANCE] a later launch handed over {} arguments", arguments->size());
      // Runs on the serving thread, and `done` closes only after it returns. The sender waits for
      // that close, for up to 5000 ms after the "ok", and the other connections wait meanwhile, so
      // a handler must return quickly.
      handler_(std::move(*arguments));
    }

    // Accepting comes after the loop above, because a connection added earlier would have no slot
    // in `watched`. The new one is first polled on the next pass.
    if ((watched[0].revents & POLLIN) != 0) {
      Fd client(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.fd < 0) continue;
      if (!peer_is_same_user(client.fd)) {
        spdlog::warn("[SINGLE-INSTANCE] refused a launch of another user");
        continue;
      }
      connections.push_back(Connection{std::move(client), {}, Clock::now() + kConnectionDeadline});
    }
  }
}

Result<void, InstanceError> hand_to_running_instance(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& arguments) {
  const sockaddr_un address = TRY(socket_address(folder));
  const std::string message = to_json_text(Json(arguments));
  // The running instance takes no more than one command line's worth; say so rather than send it.
  if (message.size() > kMaxMessage) {
    return fail(
        fmt::format("the arguments are too large to hand over ({} bytes, at most {})", message.size(), kMaxMessage));
  }
  // Attempts repeat every 50 ms for about 5 seconds while the socket file does not exist (ENOENT)
  // or nobody listens on it (ECONNREFUSED). Other errors end the attempt at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return fail(errno_text("cannot create a socket"));
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      if (!peer_is_same_user(fd.fd)) return fail(std::string("the instance socket belongs to another user"));
      // Shutting down the writing side is what tells the server that the message is complete,
      // while the reading side stays open for the reply.
      if (!write_all(fd.fd, message) || ::shutdown(fd.fd, SHUT_WR) != 0) {
        return fail(errno_text("cannot send the arguments"));
      }
      auto receipt = read_all(fd.fd, 5000);
      // The reply must be exactly "ok" followed by the close. A server that rejects the message
      // closes without a reply, which reads as an empty text and fails here like a timeout does.
      if (receipt != std::optional<std::string>("ok")) return fail(std::string("the running instance did not confirm"));
      return {};
    }
    // The primary holds the lock but may not listen yet.
    if ((errno != ENOENT && errno != ECONNREFUSED) || std::chrono::steady_clock::now() > deadline) {
      return fail(errno_text("cannot reach the running instance"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

namespace {

// The link with the user information of its authority ("user:password@"), every query value, every
// query parameter without a value (it may be a bare token) and any fragment replaced by "<redacted>".
// Nothing is escaped yet.
std::string redacted(std::string_view link) {
  // The fragment is cut off first, so a '?' inside it is not mistaken for the start of a query.
  // When a mark is absent, find returns npos and substr keeps the whole rest.
  const auto fragment = link.find('#');
  std::string_view head = link.substr(0, fragment);
  const auto query = head.find('?');
  std::string_view before_query = head.substr(0, query);
  std::string out;
  if (const auto scheme_end = before_query.find("://"); scheme_end != std::string_view::npos) {
    const std::size_t authority_start = scheme_end + 3;
    const std::string_view authority =
        before_query.substr(authority_start, before_query.find('/', authority_start) - authority_start);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      out.append(before_query.substr(0, authority_start));
      out.append("<redacted>");
      before_query.remove_prefix(authority_start + at);
    }
  }
  out.append(before_query);
  if (query != std::string_view::npos) {
    out.push_back('?');
    std::string_view rest = head.substr(query + 1);
    bool first = true;
    for (;;) {
      const auto amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      if (!first) out.push_back('&');
      first = false;
      // The first '=' splits the pair, so in "k=a=b" only "k" is kept. Empty pairs, as in
      // "a=1&&b", add nothing but their '&', which keeps the shape of the query visible.
      const auto eq = pair.find('=');
      if (eq != std::string_view::npos) {
        out.append(pair.substr(0, eq));
        out.append("=<redacted>");
      } else if (!pair.empty()) {
        out.append("<redacted>");
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  if (fragment != std::string_view::npos) out.append("#<redacted>");
  return out;
}

} // namespace

// Redaction works on the raw text and escaping follows, so the search for the marks sees the link
// as it was given.
std::string redact_link(std::string_view link) {
  return escaped_text(redacted(link));
}

std::string redact_arguments(const std::vector<std::string>& arguments) {
  std::string out = "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(quoted_text(redacted(arguments[i])));
  }
  out.push_back(']');
  return out;
}

} // namespace corvella::platform
