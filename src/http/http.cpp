#include "http/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/url.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// One multipart part's bytes as curl reads them through the callbacks below.
struct PartSource {
  std::string_view bytes;
  std::size_t offset = 0;
};

size_t read_part(char* buffer, size_t size, size_t count, void* data) {
  auto* source = static_cast<PartSource*>(data);
  const std::size_t n = std::min(size * count, source->bytes.size() - source->offset);
  std::memcpy(buffer, source->bytes.data() + source->offset, n);
  source->offset += n;
  return n;
}

int seek_part(void* data, curl_off_t offset, int origin) {
  auto* source = static_cast<PartSource*>(data);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > source->bytes.size()) {
    return CURL_SEEKFUNC_FAIL;
  }
  source->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// A multi handle with one easy handle attached; detaches before cleaning up, as curl requires.
class MultiTransfer {
 public:
  explicit MultiTransfer(CURL* easy) : multi_(curl_multi_init()), easy_(easy) {
    if (multi_ != nullptr) curl_multi_add_handle(multi_, easy_);
  }
  ~MultiTransfer() {
    if (multi_ == nullptr) return;
    curl_multi_remove_handle(multi_, easy_);
    curl_multi_cleanup(multi_);
  }
  MultiTransfer(const MultiTransfer&) = delete;
  MultiTransfer& operator=(const MultiTransfer&) = delete;

  CURLM* get() const { return multi_; }

 private:
  CURLM* multi_;
  CURL* easy_;
};

struct TransferState {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  // The status of the answer whose head is being read (from its status line).
  long head_status = 0;
  // How many answers' heads began (a followed redirect's answer, then the final one).
  int heads = 0;
  bool body_target_decided = false;
  bool body_to_callback = false;
  bool stopped_by_caller = false;
  // The 2xx body passed the request's budget: what it was found to be (declared or received), in bytes.
  std::optional<std::uint64_t> over_budget;
  bool over_budget_declared = false;
  std::exception_ptr callback_failure;
  // The redirect target refused by the request's redirect scope, as the error text names it.
  std::optional<std::string> refused_redirect;

  bool cancelled() const { return request->cancel && request->cancel->is_cancelled(); }
};

bool is_success(long status) {
  return status >= 200 && status < 300;
}

// The status of a status line ("HTTP/1.1 200 OK", "HTTP/2 404"); 0 when it has none.
long status_of_line(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  long status = 0;
  const char* begin = line.data() + space + 1;
  const char* end = line.data() + line.size();
  const auto [stop, error] = std::from_chars(begin, end, status);
  if (error != std::errc() || stop == begin) return 0;
  return status;
}

// A header's decimal number; none for anything else (or a number too large to hold).
std::optional<std::uint64_t> decimal_of(std::string_view text) {
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Whether the body of an answer with this status is collected into the response (2xx bodies go to the
// caller's callback when it gave one; a HEAD answer has none).
bool body_kept_in_memory(const TransferState& state, long status) {
  if (!is_success(status)) return false;
  if (state.request->method == "HEAD") return false;
  return !static_cast<bool>(state.request->on_body);
}

// Whether a redirect from the transfer's current URL to `location` stays within the request's scope;
// when it does not, the target as the error text names it.
std::optional<std::string> redirect_outside_scope(const TransferState& state, std::string_view location) {
  const HttpRequest& request = *state.request;
  if (request.redirect_scope == RedirectScope::Any) return std::nullopt;
  char* current = nullptr;
  curl_easy_getinfo(state.easy, CURLINFO_EFFECTIVE_URL, &current);
  const auto from = WebUrl::parse(current != nullptr ? std::string_view(current) : std::string_view(request.url));
  const auto origin = WebUrl::parse(request.url);
  const auto target = from ? from->resolve(location) : std::nullopt;
  if (!target || !origin) return escaped_text(without_query(location));
  if (target->scheme() == origin->scheme() && to_lower_ascii(target->host()) == to_lower_ascii(origin->host()) &&
      target->port() == origin->port())
    return std::nullopt;
  return escaped_text(without_query(target->text()));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (an interim 1xx or a redirect that is followed): keep only the last one's.
    state->response.headers = {};
    state->response.body.clear();
    state->response.body_cut = false;
    state->body_target_decided = false;
    state->head_status = status_of_line(line);
    ++state->heads;
    return length;
  }
  if ((line == "\r\n" || line == "\n") && state->request->follow_redirects && state->head_status >= 300 &&
      state->head_status < 400) {
    // A redirect that is about to be followed: refused here, before curl sends anything to its target.
    if (const auto location = state->response.headers.get("Location")) {
      if (auto refused = redirect_outside_scope(*state, *location)) {
        state->refused_redirect = std::move(refused);
        return 0;
      }
    }
  }
  if ((line == "\r\n" || line == "\n") && state->request->on_head && state->head_status >= 200) {
    // The end of a head: the final answer's, unless it is a redirect that is followed.
    const bool followed = state->request->follow_redirects && state->head_status >= 300 && state->head_status < 400 &&
                          state->response.headers.contains("Location");
    if (!followed) {
      HttpResponse head;
      head.status = state->head_status;
      head.headers = state->response.headers;
      try {
        if (!state->request->on_head(head)) return 0;
      } catch (...) {
        state->callback_failure = std::current_exception();
        return 0;
      }
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    const std::string_view name = trim_spaces(line.substr(0, colon));
    const std::string_view value = trim_spaces(line.substr(colon + 1));
    // A 2xx body held in memory that announces more than its budget is refused before any of it is read.
    if (equals_ignoring_case(name, "Content-Length") && body_kept_in_memory(*state, state->head_status)) {
      const auto declared = decimal_of(value);
      if (declared && *declared > state->request->body_limit) {
        state->over_budget = declared;
        state->over_budget_declared = true;
        return 0;
      }
    }
    state->response.headers.add(std::string(name), std::string(value));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t length = size * count;
  if (state->cancelled()) return CURL_WRITEFUNC_ERROR;
  if (!state->body_target_decided) {
    long status = 0;
    curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
    state->body_to_callback = static_cast<bool>(state->request->on_body) && is_success(status);
    state->body_target_decided = true;
    if (state->body_to_callback && state->request->on_body_start) {
      HttpResponse head;
      head.status = status;
      head.headers = state->response.headers;
      try {
        state->request->on_body_start(head);
      } catch (...) {
        state->callback_failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
      }
    }
  }
  if (!state->body_to_callback) {
    std::string& body = state->response.body;
    if (is_success(state->head_status)) {
      if (length > state->request->body_limit - body.size()) {
        state->over_budget = static_cast<std::uint64_t>(body.size()) + length;
        return CURL_WRITEFUNC_ERROR;
      }
      body.append(data, length);
      return length;
    }
    // Another status: its start is enough for the message, the rest is not read.
    const std::size_t room = kErrorBodyLimit - std::min(kErrorBodyLimit, body.size());
    if (length > room) {
      body.append(data, room);
      state->response.body_cut = true;
      return CURL_WRITEFUNC_ERROR;
    }
    body.append(data, length);
    return length;
  }
  try {
    if (!state->request->on_body(std::string_view(data, length))) {
      state->stopped_by_caller = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (...) {
    state->callback_failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Curl's own texts name hosts and ports, not queries, but a query must never reach an error text, so
// any trace of it is cut out here as well.
std::string scrub(std::string text, std::string_view url) {
  const auto query_start = url.find_first_of("?#");
  if (query_start == std::string_view::npos) return text;
  const std::string full(url);
  const std::string clean = without_query(url);
  for (auto at = text.find(full); at != std::string::npos; at = text.find(full, at + clean.size()))
    text.replace(at, full.size(), clean);
  const std::string query(url.substr(query_start));
  if (query.size() > 1)
    for (auto at = text.find(query); at != std::string::npos; at = text.find(query, at)) text.erase(at, query.size());
  return text;
}

HttpErrorKind classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return HttpErrorKind::Tls;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpErrorKind::Cancelled;
    default:
      return HttpErrorKind::Other;
  }
}

// The stages a failed transfer was in: curl's code, whether the answer's head had arrived and whether a
// connection had been made.
HttpStages stages_of(CURLcode code, HttpErrorKind kind, bool head_arrived, bool connected) {
  HttpStages stages;
  stages.timeout = code == CURLE_OPERATION_TIMEDOUT;
  stages.connect = kind == HttpErrorKind::Connect || kind == HttpErrorKind::Tls || (stages.timeout && !connected);
  stages.decode = code == CURLE_BAD_CONTENT_ENCODING;
  stages.body = head_arrived && !stages.decode;
  stages.request = !head_arrived && !stages.connect && !stages.decode;
  return stages;
}

HttpError make_error(HttpErrorKind kind, const std::string& url, std::string_view detail) {
  HttpError error;
  error.kind = kind;
  error.url = without_query(url);
  std::string message;
  switch (kind) {
    case HttpErrorKind::Connect:
      message = "could not connect to " + error.url;
      break;
    case HttpErrorKind::Timeout:
      message = "request to " + error.url + " timed out";
      break;
    case HttpErrorKind::Tls:
      message = "TLS failure with " + error.url;
      break;
    case HttpErrorKind::Cancelled:
      message = "request to " + error.url + " was cancelled";
      break;
    case HttpErrorKind::TooLarge:
      message = "answer from " + error.url + " is too large";
      break;
    case HttpErrorKind::Status:
    case HttpErrorKind::Other:
      message = "request to " + error.url + " failed";
      break;
  }
  if (!detail.empty()) message += ": " + std::string(detail);
  error.message = scrub(std::move(message), url);
  return error;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

void HttpHeaders::add(std::string name, std::string value) {
  entries_.push_back({std::move(name), std::move(value)});
}

void HttpHeaders::set(std::string name, std::string value) {
  remove(name);
  add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(entries_, [&](const HttpHeader& header) { return equals_ignoring_case(header.name, name); });
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& header : entries_)
    if (equals_ignoring_case(header.name, name)) return header.value;
  return std::nullopt;
}

std::vector<std::string> HttpHeaders::get_all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& header : entries_)
    if (equals_ignoring_case(header.name, name)) values.push_back(header.value);
  return values;
}

std::string_view to_string(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::Connect:
      return "connect";
    case HttpErrorKind::Timeout:
      return "timeout";
    case HttpErrorKind::Tls:
      return "tls";
    case HttpErrorKind::Status:
      return "status";
    case HttpErrorKind::Cancelled:
      return "cancelled";
    case HttpErrorKind::TooLarge:
      return "too_large";
    case HttpErrorKind::Other:
      return "other";
  }
  return "other";
}

// The limits on sending the request's body, on waiting for the answer's head and on receiving the
// answer's body (see HttpRequest): looked at on every turn of the transfer loop.
class SendWatch {
 public:
  using Clock = std::chrono::steady_clock;

  SendWatch(const HttpRequest& request, CURL* easy, std::optional<curl_off_t> body_bytes,
            const std::deque<PartSource>& parts)
      : request_(request), easy_(easy), body_bytes_(body_bytes), parts_(parts), last_move_(Clock::now()) {}

  bool active() const {
    return request_.send_stall_timeout.count() > 0 || request_.answer_timeout.count() > 0 ||
           request_.body_timeout.count() > 0;
  }
  // How long the loop may sleep between looks.
  std::chrono::milliseconds poll_interval() const {
    std::chrono::milliseconds shortest{1000};
    for (const auto limit : {request_.send_stall_timeout, request_.answer_timeout, request_.body_timeout}) {
      if (limit.count() > 0) shortest = std::min(shortest, std::max(std::chrono::milliseconds(10), limit / 4));
    }
    return shortest;
  }

  // Whether every byte of the body went out (an answer that began counts as that too).
  bool all_sent(bool head_arrived) const {
    if (head_arrived) return true;
    if (!connected()) return false;
    const curl_off_t total = body_total();
    if (total >= 0) return sent_bytes() >= total;
    // A multipart body of a length curl does not report: out once curl has read every part's last byte
    // (what it still holds is its own small buffer and the closing boundary).
    return !parts_.empty() && std::all_of(parts_.begin(), parts_.end(),
                                          [](const PartSource& part) { return part.offset >= part.bytes.size(); });
  }

  // A text naming the limit that passed, when one did.
  std::optional<std::string> passed(bool head_arrived, int heads) {
    const auto now = Clock::now();
    if (!connected()) {
      // Connecting has its own limit; the others start once the connection stands.
      last_move_ = now;
      return std::nullopt;
    }
    const auto stall = request_.send_stall_timeout;
    if (head_arrived) {
      // The answer's body: bounded as a whole, and by its bytes not moving, like the request's.
      // Each answer's body is timed from its own head (a followed redirect's answer comes first).
      if (!body_started_ || heads != heads_seen_) body_started_ = now;
      heads_seen_ = heads;
      if (request_.body_timeout.count() > 0 && now - *body_started_ >= request_.body_timeout) {
        return "the answer's body did not arrive whole within " + std::to_string(request_.body_timeout.count()) + " ms";
      }
      if (stall.count() <= 0) return std::nullopt;
      const curl_off_t got = received_bytes();
      if (!receiving_ || got != last_received_) {
        receiving_ = true;
        last_received_ = got;
        last_move_ = now;
        return std::nullopt;
      }
      if (now - last_move_ >= stall) {
        return "the answer made no progress for " + std::to_string(stall.count()) + " ms";
      }
      return std::nullopt;
    }
    if (all_sent(false)) {
      // The server's work: only the answer limit, when there is one.
      if (!sent_at_) sent_at_ = now;
      if (request_.answer_timeout.count() > 0 && now - *sent_at_ >= request_.answer_timeout) {
        return "no answer came within " + std::to_string(request_.answer_timeout.count()) +
               " ms after the request was sent";
      }
      return std::nullopt;
    }
    const curl_off_t sent = sent_bytes();
    if (sent != last_sent_) {
      last_sent_ = sent;
      last_move_ = now;
      return std::nullopt;
    }
    if (stall.count() > 0 && now - last_move_ >= stall) {
      return "the upload made no progress for " + std::to_string(stall.count()) + " ms";
    }
    return std::nullopt;
  }

 private:
  bool connected() const {
    curl_off_t ready = 0;
    curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &ready);
    return ready > 0;
  }
  curl_off_t received_bytes() const {
    curl_off_t got = 0;
    curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &got);
    return got;
  }
  curl_off_t sent_bytes() const {
    curl_off_t sent = 0;
    curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &sent);
    return sent;
  }
  // The body's length as sent; a multipart body's is curl's (its boundaries included), -1 when unknown.
  curl_off_t body_total() const {
    if (body_bytes_) return *body_bytes_;
    curl_off_t total = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &total);
    return total;
  }

  const HttpRequest& request_;
  CURL* easy_;
  std::optional<curl_off_t> body_bytes_;
  const std::deque<PartSource>& parts_;
  curl_off_t last_sent_ = -1;
  bool receiving_ = false;
  curl_off_t last_received_ = 0;
  Clock::time_point last_move_;
  std::optional<Clock::time_point> sent_at_;
  std::optional<Clock::time_point> body_started_;
  int heads_seen_ = 0;
};

Result<HttpResponse, HttpError> http_perform(const HttpRequest& request) {
  ensure_curl_initialised();
  if (request.cancel && request.cancel->is_cancelled())
    return fail(make_error(HttpErrorKind::Cancelled, request.url, {}));

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail(make_error(HttpErrorKind::Other, request.url, "could not create a transfer"));
  CURL* handle = easy.get();

  TransferState state;
  state.request = &request;
  state.easy = handle;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  if (!request.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.stall_timeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::max<std::size_t>(1, request.stall_bytes_per_second)));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  }

  // Headers: a line break in a name or value would smuggle in further headers, so it is refused.
  curl_slist* raw_headers = nullptr;
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  auto append_header = [&](const std::string& line) {
    raw_headers = curl_slist_append(raw_headers, line.c_str());
    header_list.release();
    header_list.reset(raw_headers);
  };
  for (const auto& header : request.headers.entries()) {
    if (header.name.empty() || has_line_break(header.name) || has_line_break(header.value) ||
        header.name.find(':') != std::string::npos)
      return fail(make_error(HttpErrorKind::Other, request.url,
                             "header \"" + scrub(header.name, request.url) + "\" is not a valid header"));
    // "Name;" is curl's way of sending a header with an empty value.
    append_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  if (!request.headers.contains("Expect")) append_header("Expect:");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, raw_headers);

  // Method and body.
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  std::deque<PartSource> part_sources;
  const std::string& method = request.method;
  // The body's length as sent; none for a multipart body, whose length curl works out.
  std::optional<curl_off_t> body_bytes = 0;
  if (!request.multipart.empty()) {
    body_bytes.reset();
    mime.reset(curl_mime_init(handle));
    for (const auto& part : request.multipart) {
      curl_mimepart* mime_part = curl_mime_addpart(mime.get());
      curl_mime_name(mime_part, part.name.c_str());
      // The part is read from the request's own buffer as curl sends it, never copied (a file upload
      // may be many megabytes).
      auto* source = &part_sources.emplace_back(PartSource{part.data, 0});
      curl_mime_data_cb(mime_part, static_cast<curl_off_t>(part.data.size()), &read_part, &seek_part, nullptr, source);
      if (part.filename) curl_mime_filename(mime_part, part.filename->c_str());
      if (part.content_type) curl_mime_type(mime_part, part.content_type->c_str());
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
    if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    const bool send_body = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (send_body) {
      body_bytes = static_cast<curl_off_t>(request.body.size());
      // Always give curl the body (also an empty one): otherwise it would read the body from stdin.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  MultiTransfer transfer(handle);
  if (transfer.get() == nullptr)
    return fail(make_error(HttpErrorKind::Other, request.url, "could not create a transfer"));
  CURLM* multi = transfer.get();

  // Cancelling wakes the transfer loop at once, also while the server sends nothing. The registration
  // is declared after the multi handle, so it ends (and waits for a running callback) before cleanup.
  CancellationToken::Registration wake_on_cancel;
  if (request.cancel) wake_on_cancel = request.cancel->on_cancel([multi] { curl_multi_wakeup(multi); });

  SendWatch watch(request, handle, body_bytes, part_sources);
  const int poll_ms = static_cast<int>(watch.poll_interval().count());
  std::optional<std::string> limit_passed;
  bool cancelled = false;
  int running = 1;
  while (true) {
    if (state.cancelled()) {
      cancelled = true;
      break;
    }
    CURLMcode multi_code = curl_multi_perform(multi, &running);
    if (multi_code != CURLM_OK)
      return fail(make_error(HttpErrorKind::Other, request.url, curl_multi_strerror(multi_code)));
    if (running == 0) break;
    if (watch.active()) {
      limit_passed = watch.passed(state.head_status != 0, state.heads);
      if (limit_passed) break;
    }
    multi_code = curl_multi_poll(multi, nullptr, 0, poll_ms, nullptr);
    if (multi_code != CURLM_OK)
      return fail(make_error(HttpErrorKind::Other, request.url, curl_multi_strerror(multi_code)));
  }
  wake_on_cancel.reset();

  CURLcode code = CURLE_OK;
  if (!cancelled) {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) code = message->data.result;
  }

  if (cancelled || (code != CURLE_OK && state.cancelled()))
    return fail(make_error(HttpErrorKind::Cancelled, request.url, {}));
  if (state.refused_redirect) {
    const auto origin = WebUrl::parse(request.url);
    const std::string stays_on =
        origin ? escaped_text(origin->scheme() + "://" + origin->host() + (origin->port() ? ":" + *origin->port() : ""))
               : std::string("?");
    return fail(
        make_error(HttpErrorKind::Other, request.url,
                   "refused the redirect to " + *state.refused_redirect + " (redirects stay on " + stays_on + ")"));
  }
  if (limit_passed) {
    HttpError error = make_error(HttpErrorKind::Timeout, request.url, *limit_passed);
    error.cause = *limit_passed;
    error.stages.timeout = true;
    error.stages.request = true;
    error.stages.sent = watch.all_sent(state.head_status != 0);
    // The answer's head may have arrived before its body stopped moving: keep its status for the caller.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &error.status);
    if (error.status != 0) {
      error.stages.request = false;
      error.stages.body = true;
    }
    return fail(std::move(error));
  }
  if (state.callback_failure) {
    std::string detail = "the body reader failed";
    try {
      std::rethrow_exception(state.callback_failure);
    } catch (const std::exception& failure) {
      detail += std::string(": ") + failure.what();
    } catch (...) {
    }
    return fail(make_error(HttpErrorKind::Other, request.url, detail));
  }
  if (state.over_budget) {
    const std::string detail =
        state.over_budget_declared
            ? "the answer announces " + std::to_string(*state.over_budget) + " bytes, more than the " +
                  std::to_string(request.body_limit) + " accepted"
            : "the answer is longer than the " + std::to_string(request.body_limit) + " bytes accepted";
    HttpError error = make_error(HttpErrorKind::TooLarge, request.url, detail);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &error.status);
    return fail(std::move(error));
  }
  const bool stopped_on_purpose = state.stopped_by_caller || state.response.body_cut;
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && stopped_on_purpose)) {
    std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    HttpError error = make_error(classify(code), request.url, detail);
    error.cause = scrub(detail, request.url);
    // The answer's head may have arrived before the body broke off: keep its status for the caller.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &error.status);
    long os_error = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
    error.os_error = static_cast<int>(os_error);
    curl_off_t connected_after = 0;
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected_after);
    error.stages = stages_of(code, error.kind, error.status != 0, connected_after > 0);
    error.stages.sent = watch.all_sent(error.status != 0);
    return fail(std::move(error));
  }

  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &state.response.status);
  return std::move(state.response);
}

HttpError status_error(const HttpResponse& response, std::string_view url) {
  HttpError error;
  error.kind = HttpErrorKind::Status;
  error.url = without_query(url);
  error.status = response.status;
  error.message = "HTTP " + std::to_string(response.status) + " from " + error.url;
  error.body = response.body;
  error.headers = response.headers;
  return error;
}

Result<HttpResponse, HttpError> require_success(HttpResponse response, std::string_view url) {
  if (response.ok()) return response;
  return fail(status_error(response, url));
}

} // namespace corvella
