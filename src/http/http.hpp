#pragma once

// The one HTTP layer of the program, on libcurl. Every outside call goes through `http_perform`.
//
//   HttpRequest request;
//   request.method = "POST";
//   request.url = "https://api.example.com/v1/things?key=secret";
//   request.headers.set("Content-Type", "application/json");
//   request.body = to_json_text(payload);
//   request.timeout = std::chrono::seconds(30);
//   request.cancel = turn_token;                       // optional
//   auto response = TRY(http_perform(request));        // fails only on transport problems
//   if (!response.ok()) return fail(status_error(response, request.url));
//
// Behaviour:
// - A call blocks its thread until the answer is complete, the caller's body callback says stop, the
//   total timeout passes, or the cancellation token fires. Cancellation takes effect at once, also while
//   the server sends nothing (the transfer loop is woken by the token).
// - Any HTTP status is a successful transfer: the caller decides what a 4xx/5xx means, usually through
//   `status_error`/`require_success`, which keep the status and body.
// - Error texts never contain the URL's query or fragment (they may hold keys, codes or tokens).
// - Proxy settings come from the environment (http_proxy, https_proxy, no_proxy...), as curl reads them.
// - Only http and https URLs are accepted, also as redirect targets. A request may keep its redirects
//   on its own scheme, host and port (`redirect_scope`); a redirect elsewhere then fails the call.
// - Answer bodies held in memory have a byte budget: a 2xx body that goes to `HttpResponse::body` may
//   hold `body_limit` bytes (a few MiB for JSON answers unless the caller needs more); a longer one, or
//   one whose declared Content-Length is longer, fails the call with a TooLarge error as soon as that
//   is known (before reading, for a declared length). The body of any other status is kept up to
//   kErrorBodyLimit bytes, enough for its message; the rest is not read. Bodies that go to `on_body`
//   are never held here: the caller streams them (to a file, a line reader) and bounds them itself.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/cancellation.hpp"
#include "util/result.hpp"

namespace corvella {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Header list that keeps order and repeated names; lookups ignore ASCII case.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<HttpHeader> headers) : entries_(headers) {}

  // Appends, keeping earlier headers of the same name.
  void add(std::string name, std::string value);
  // Replaces every header of that name with one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  // The first header of that name.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<HttpHeader>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<HttpHeader> entries_;
};

// One part of a multipart/form-data body.
struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;     // sent as the part's filename (a file upload)
  std::optional<std::string> content_type; // e.g. "application/pdf"; curl picks a default when absent
};

// Called with body bytes as they arrive (any split, also inside a UTF-8 character). Return false to
// stop reading: the call then returns the response received so far as a success.
using HttpBodyCallback = std::function<bool(std::string_view bytes)>;

struct HttpResponse;

// Where a followed redirect may lead.
enum class RedirectScope {
  Any,               // any http or https URL
  SameHostAndScheme, // only the request URL's own scheme, host and port: an https request stays on https, and
                     // another port of the same host is another server
};

// The budget of a JSON answer held in memory, unless a request chooses another.
inline constexpr std::size_t kJsonBodyLimit = 4 * 1024 * 1024;
// How much of the body of a non-2xx answer is kept (for its error message).
inline constexpr std::size_t kErrorBodyLimit = 64 * 1024;

struct HttpRequest {
  std::string method = "GET"; // GET, POST, PUT, PATCH, DELETE, HEAD, or any other token
  std::string url;
  HttpHeaders headers;
  // Sent as is (set Content-Type yourself). Ignored when `multipart` has parts.
  std::string body;
  // When not empty, the body is multipart/form-data built from these parts (curl sets the boundary).
  std::vector<MultipartPart> multipart;

  // Whole call, connection included; zero means no limit (use with a cancellation token).
  std::chrono::milliseconds timeout{0};
  // Establishing the connection (DNS, TCP, TLS); zero means curl's default (300 s).
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Fails with a Timeout error when less than `stall_bytes_per_second` moves over this long (a stalled
  // long download, where a total timeout would not fit); zero means no such limit.
  std::chrono::seconds stall_timeout{0};
  // The speed below which a transfer counts as stalled for `stall_timeout`, in bytes per second (in
  // either direction: an upload that hardly moves stalls too).
  std::size_t stall_bytes_per_second = 1;
  // Fails with a Timeout error when, once connected, no byte moved for this long while the request's
  // body is being sent (a peer that stopped taking the upload) or while the answer's body is being
  // received; zero means no such limit. It does not run between the body's last byte and the answer's
  // head: the server's own work is never bounded by it (see answer_timeout for that).
  std::chrono::milliseconds send_stall_timeout{0};
  // Waiting for the answer's head once the whole body is sent; zero means no limit. A call that ends
  // here reached the server, which may have done what it asked: its error has `timeout` and `request`
  // set and `sent` true.
  std::chrono::milliseconds answer_timeout{0};
  // Receiving the answer's body once its head has arrived: the whole body within this long, whatever
  // pace its bytes come at (a server that trickles a byte now and then never trips a stall limit); zero
  // means no such limit. A call that ends here got the head: its error has `status`, `timeout`, `body`
  // and `sent` set.
  std::chrono::milliseconds body_timeout{0};
  // Redirects (3xx with Location) are followed unless switched off; the 3xx answer is returned then.
  bool follow_redirects = true;
  // A redirect outside this scope is not followed: the call fails (kind Other) naming its target
  // (without query, escaped) before anything is sent there.
  RedirectScope redirect_scope = RedirectScope::Any;
  // A PEM file of the only certificate authorities to trust for https; empty: the system's trust store.
  // Lets a test trust the authority of its own local https server.
  std::string ca_file;

  std::optional<CancellationToken> cancel;

  // The most bytes of a 2xx body kept in `HttpResponse::body` (see the budgets above).
  std::size_t body_limit = kJsonBodyLimit;

  // When set, the body of a 2xx answer goes to this callback instead of `HttpResponse::body`. The body of
  // any other answer is still collected into `HttpResponse::body`, so error texts can be read.
  HttpBodyCallback on_body;
  // With `on_body`: called once with the status and headers of a 2xx answer, before its first body
  // bytes reach `on_body` (not at all when the body is empty), e.g. to read the announced length.
  std::function<void(const HttpResponse& head)> on_body_start;
  // Called once the final answer's head (status and headers) has arrived, before any of its body is
  // read, whatever the status. Return false to refuse the answer unread: the call then fails (the
  // caller knows why), e.g. a PDF whose declared length is already too long.
  std::function<bool(const HttpResponse& head)> on_head;
};

struct HttpResponse {
  long status = 0;
  // Headers of the final answer (after redirects).
  HttpHeaders headers;
  std::string body;
  // The body of a non-2xx answer was longer than kErrorBodyLimit: `body` holds its start only.
  bool body_cut = false;

  bool ok() const { return status >= 200 && status < 300; }
};

enum class HttpErrorKind {
  Connect,   // name not resolved, connection refused or unreachable, proxy not reachable
  Timeout,   // total or connect timeout passed
  Tls,       // handshake failed, certificate refused
  Status,    // the server answered with a status the caller does not accept (see status_error)
  Cancelled, // the cancellation token fired
  TooLarge,  // the answer's body (declared or received) passed the request's byte budget
  Other,     // anything else (malformed URL, connection dropped mid-answer, ...)
};

std::string_view to_string(HttpErrorKind kind);

// In which stage of the exchange a transfer failed, as far as curl's code and the answer's head tell.
// Several may hold at once (a connect that timed out is `connect` and `timeout`); none for a failure
// that is this layer's own (an invalid header, a cancelled call).
struct HttpStages {
  bool connect = false; // resolving the name, the TCP connect or the TLS set-up
  bool timeout = false; // a time limit passed
  bool request = false; // sending the request or waiting for the answer's head
  bool body = false;    // after the answer's head, while its body was transferred
  bool decode = false;  // the body's content encoding could not be decoded
  // The request's whole body went out (so the server may have acted on it), as far as this layer saw.
  bool sent = false;

  bool operator==(const HttpStages&) const = default;
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  // The request URL without query and fragment.
  std::string url;
  // Human-readable, one line, starts with what failed; never contains the URL's query.
  std::string message;
  // For Status errors: the status and the answer's body and headers (bodies are not logged by this layer).
  // For other kinds: the status of an answer whose head arrived before the transfer failed (the body
  // broke off), else 0.
  long status = 0;
  std::string body;
  HttpHeaders headers;
  // For transfer failures: curl's own text of what went wrong (no URL query in it), empty otherwise.
  std::string cause;
  // The system's error number of a failed socket call (ECONNREFUSED, ENETUNREACH...), 0 when curl
  // reported none.
  int os_error = 0;
  HttpStages stages;
};

// Performs one request. Fails only when no complete answer was received (or the caller cancelled);
// any HTTP status counts as an answer.
Result<HttpResponse, HttpError> http_perform(const HttpRequest& request);

// The standard reason phrase of a status ("Not Found"), empty when it has none.
std::string_view http_reason_phrase(long status);
// "404 Not Found"; a status without a standard reason phrase: "599 <unknown status code>".
std::string status_with_reason(long status);

// A Status error for an answer the caller does not accept: "HTTP 404 from https://host/path".
HttpError status_error(const HttpResponse& response, std::string_view url);
// The response itself when its status is 2xx, otherwise status_error.
Result<HttpResponse, HttpError> require_success(HttpResponse response, std::string_view url);

} // namespace corvella
