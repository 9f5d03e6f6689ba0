/*
 * Opens a PostgreSQL session through libpq's non-blocking connect and sorts what can go wrong into
 * a ConnectFailure. connect_once starts the attempt, then alternates between wait_socket and
 * PQconnectPoll until libpq reports an end or the time runs out. Failures reported by libpq are
 * read from its message text by describe_failed_connect, while a timeout noticed here is worded by
 * timed_out.
 */
#include "pg/connect.hpp"

#include <libpq-fe.h>
#include <openssl/x509.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace corvella::pg {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// libpq words operating-system failures in these phrases; each names the kind the callers tell apart.
struct IoPhrase {
  // Must be lower case, because it is searched for in a lowered copy of the message.
  const char* phrase;
  IoFailure kind;
};
constexpr IoPhrase kIoPhrases[] = {
    {"connection refused", IoFailure::Refused},      {"timeout expired", IoFailure::TimedOut},
    {"connection timed out", IoFailure::TimedOut},   {"could not translate host name", IoFailure::Other},
    {"no route to host", IoFailure::Other},          {"network is unreachable", IoFailure::Other},
    {"name or service not known", IoFailure::Other}, {"temporary failure in name resolution", IoFailure::Other},
    {"could not create socket", IoFailure::Other},   {"host is unreachable", IoFailure::Other},
    {"connection reset by peer", IoFailure::Other},
};

// The time limit is kept on this side, so libpq has no message for it; the text is put together in
// the style of libpq's own.
ConnectFailure timed_out(const ConnectRequest& request) {
  return ConnectFailure{{},
                        "connection to server at \"" + request.host + "\", port " + std::to_string(request.port) +
                            " failed: timeout expired",
                        IoFailure::TimedOut,
                        false};
}

} // namespace

std::string trimmed_message(const char* message) {
  // A null pointer becomes an empty text, since constructing a std::string from null is undefined.
  std::string text = message == nullptr ? "" : message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string trust_store_file() {
  const char* env_name = X509_get_default_cert_file_env();
  // A variable that is set but empty counts as unset.
  if (const char* path = std::getenv(env_name); path != nullptr && *path != '\0') return path;
  return X509_get_default_cert_file();
}

Wait wait_socket(PGconn* conn, bool for_write, Clock::time_point deadline) {
  const int fd = PQsocket(conn);
  if (fd < 0) return Wait::Failed;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return Wait::Timeout;
    // The cast cuts off fractions, so one millisecond is added: with 0.4 ms left poll waits 1 ms
    // instead of 0, which would spin until the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd pfd{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    // The cap keeps a far deadline within int. When poll returns 0 or is interrupted by a signal,
    // the loop reads the clock again and waits for the rest.
    const int rc = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    // Also true for a hang-up or socket error, which the next libpq call then reports.
    if (rc > 0) return Wait::Ready;
    if (rc < 0 && errno != EINTR) return Wait::Failed;
  }
}

bool readable_within(PGconn* conn, std::chrono::microseconds spin) {
  pollfd pfd{PQsocket(conn), POLLIN, 0};
  if (pfd.fd < 0) return false;
  const auto until = Clock::now() + spin;
  // The socket is looked at once even when spin is zero.
  do {
    if (::poll(&pfd, 1, 0) > 0) return true;
  } while (Clock::now() < until);
  return false;
}

ConnectFailure describe_failed_connect(const std::string& message) {
  ConnectFailure failure;
  // For example "FATAL:  28P01: password authentication failed" yields the SQLSTATE 28P01 and the
  // text "FATAL:  password authentication failed". The first code found is kept, but codes are
  // removed from every line.
  static const std::regex code_re(R"((FATAL|ERROR|PANIC):  ([0-9A-Z]{5}): )");
  std::string text = message;
  std::smatch match;
  if (std::regex_search(text, match, code_re)) {
    failure.sqlstate = match[2].str();
    text = std::regex_replace(text, code_re, "$1:  ");
  }
  std::string chain;
  std::size_t start = 0;
  // Splits at line breaks: "a\nb" gives "a" from 0 to 1 and "b" from 2 to 3, then start is 4 and
  // the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line(trim_unicode(std::string_view(text).substr(start, end - start)));
    if (!line.empty() && line.rfind("LOCATION:", 0) != 0) {
      if (!chain.empty()) chain += " <- ";
      chain += line;
    }
    start = end + 1;
  }
  failure.chain = chain.empty() ? "connection failed" : chain;
  const std::string low = to_lower_ascii(failure.chain);
  failure.declined_tls = contains(low, "server does not support ssl");
  // The server's own answer wins: an error it sent is never an operating-system failure.
  if (!failure.sqlstate) {
    // Table order decides when the chain covers several addresses: one refused and another timed
    // out is reported as Refused.
    for (const auto& io : kIoPhrases) {
      if (contains(low, io.phrase)) {
        failure.io = io.kind;
        break;
      }
    }
  }
  return failure;
}

Result<ConnPtr, ConnectFailure> connect_once(const ConnectRequest& request) {
  const bool tls = request.transport == Transport::VerifiedTls;
  const std::string port = std::to_string(request.port);
  // Whole seconds, rounded up and at least 1: 1500 ms becomes "2", and 0 becomes "1" because libpq
  // reads zero as no limit.
  const std::string timeout =
      std::to_string(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(request.attempt_limit).count()));
  const std::string root_cert = trust_store_file();
  std::vector<const char*> keys{"host",     "port",    "dbname",          "user",
                                "password", "sslmode", "connect_timeout", "gssencmode"};
  // Holds bare pointers in the same order as keys, so the request and the local strings must stay
  // alive until PQconnectStartParams has returned.
  std::vector<const char*> values{request.host.c_str(),     port.c_str(),
                                  request.database.c_str(), request.username.c_str(),
                                  request.password.c_str(), tls ? "verify-full" : "disable",
                                  timeout.c_str(),          "disable"};
  if (request.client_encoding) {
    keys.push_back("client_encoding");
    values.push_back(request.client_encoding->c_str());
  }
  if (tls) {
    keys.push_back("sslrootcert");
    values.push_back(root_cert.c_str());
  }
  // libpq finds the end of the arrays by the null key.
  keys.push_back(nullptr);
  values.push_back(nullptr);

  PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
  if (conn == nullptr) return fail(ConnectFailure{{}, "out of memory", std::nullopt, false});
  // Takes ownership before the first failure return that follows, as a connection that failed must
  // also go to PQfinish.
  ConnPtr guard(conn, &PQfinish);
  // Verbose messages carry the server's SQLSTATE.
  PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
  if (PQstatus(conn) == CONNECTION_BAD) return fail(describe_failed_connect(PQerrorMessage(conn)));

  // libpq asks for the first wait to be for writing, before PQconnectPoll has been called at all.
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  int last_socket = -1;
  // Replaced in the first pass, when the socket differs from -1. If there is no socket,
  // wait_socket fails before looking at the deadline.
  auto deadline = Clock::now();
  for (;;) {
    if (status == PGRES_POLLING_OK) break;
    if (status == PGRES_POLLING_FAILED) return fail(describe_failed_connect(PQerrorMessage(conn)));
    // Each address libpq tries gets its own time limit, within the whole attempt's.
    if (PQsocket(conn) != last_socket) {
      last_socket = PQsocket(conn);
      deadline = Clock::now() + request.attempt_limit;
      // The earlier limit wins: with 5 s per address and 3 s left overall, this address gets 3 s.
      if (request.deadline) deadline = std::min(deadline, *request.deadline);
    }
    const Wait w = wait_socket(conn, status == PGRES_POLLING_WRITING, deadline);
    if (w == Wait::Timeout) return fail(timed_out(request));
    if (w == Wait::Failed) return fail(describe_failed_connect(PQerrorMessage(conn)));
    status = PQconnectPoll(conn);
  }
  // Verbose wording was needed only for describe_failed_connect; later errors on the session use
  // libpq's default form.
  PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
  return guard;
}

} // namespace corvella::pg
