/*
 * Talks to the hosted backend over HTTP: table reads and writes, remote procedures, and the auth
 * service's sign-in, refresh and sign-out. A client is copied rather than changed, so a variant
 * with another token, time-out or attempt count leaves the original as it was, and a QueryBuilder
 * holds its own copy. Builder calls collect filters and shaping, a URL method turns them into a
 * query string, and a terminal call sends one request through send_once. Procedures go through
 * send_with_retry instead. Table and procedure calls need a client made by with_access_token and
 * fail before sending without one.
 */
#include "backend/client.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "backend/http_failure.hpp"
#include "util/encoding.hpp"

namespace corvella::supabase {

namespace {

// Reads name the schema in "Accept-Profile" and writes in "Content-Profile", the header pair
// PostgREST uses to pick one.
constexpr std::string_view kSchema = "api";

// Returned before a request is built when the client carries no token, so it never stands for an
// answer of the server.
AppError not_authenticated() {
  return AppError::supabase("Not authenticated");
}

// Reads and inserts turn either status into the Unauthorized kind, so callers can tell it from
// other failures without parsing a text.
bool is_unauthorized_status(long status) {
  return status == 401 || status == 403;
}

// One request sent once. A failure before the answer's head arrived is the caller's error as converted
// from the HTTP layer; a body that broke off after the head is reported beside the (bodiless) answer.
struct Sent {
  HttpResponse response;
  std::optional<std::string> body_failure;
};

AppResult<Sent> send_once(const HttpRequest& request) {
  auto sent = http_perform(request);
  if (sent) return Sent{std::move(sent).value(), std::nullopt};
  const HttpError& error = sent.error();
  // Status 0 means no answer head arrived, so there is no status to judge and the failure goes
  // straight to the caller.
  if (error.status == 0) return fail(AppError::from_backend_http(error));
  Sent broken;
  // Only the status is carried over; headers and body stay empty. A 200 whose body broke off
  // therefore still has ok() true, and callers that use the body must look at body_failure first.
  broken.response.status = error.status;
  broken.body_failure = error.message;
  return broken;
}

// The client must hold an access token: the optional is dereferenced unchecked, so each caller
// tests access_token() before it gets here.
void add_auth_headers(HttpRequest& request, const SupabaseClient& client) {
  request.headers.add("apikey", client.anon_key());
  request.headers.add("Authorization", "Bearer " + *client.access_token());
}

// "name=value" with the value percent-encoded, so it stays one value.
std::string parameter(std::string_view key, std::string_view value) {
  return std::string(key) + "=" + percent_encode_query_value(value);
}

// Parameters must already be encoded, because they are joined as they stand: "a=1" and "b=2" give
// url + "?a=1&b=2". With none, the URL stays free of a trailing "?".
std::string join_query(const std::string& url, const std::vector<std::string>& parameters) {
  if (parameters.empty()) return url;
  std::string joined = url + "?";
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) joined += "&";
    joined += parameters[i];
  }
  return joined;
}

// The count after the last "/" of a content-range value: unsigned decimal, one optional leading "+".
std::optional<std::uint64_t> count_of_content_range(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  // Reading the bytes as unsigned char keeps those from 0x80 up positive, so they fail the upper
  // bound instead of passing as negative values.
  for (unsigned char c : *header)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  const auto slash = header->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string_view count = std::string_view(*header).substr(slash + 1);
  if (count.starts_with('+')) count.remove_prefix(1);
  if (count.empty()) return std::nullopt;
  for (char c : count)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), value);
  // All characters are digits by now, so an error here means the number does not fit 64 bits; that
  // gives no count rather than a cut-off one.
  if (error != std::errc() || end != count.data() + count.size()) return std::nullopt;
  return value;
}

// 1-based line and column of a byte offset, for decoding failures.
std::pair<size_t, size_t> line_and_column(const std::string& text, size_t offset) {
  // An offset past the end is cut to the end, so the loop stays inside the text.
  offset = std::min(offset, text.size());
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// Picks the most telling text available: the status when the body is empty, the raw body when it
// is not JSON or has no usable member, otherwise the member's string.
std::string insert_failure_message(long status, const std::string& body) {
  if (body.empty()) return "Insert failed: HTTP " + status_with_reason(status);
  auto parsed = parse_json(body);
  if (!parsed) return "Insert failed: " + body;
  const Json& value = *parsed;
  if (value.is_object()) {
    // "error" is consulted only when "message" is absent. A "message" that is present but not a
    // string leads to the raw body, even if "error" holds a text.
    const auto member = value.contains("message") ? value.find("message") : value.find("error");
    if (member != value.end() && member->is_string()) return "Insert failed: " + member->get<std::string>();
  }
  return "Insert failed: " + body;
}

// Unlike the insert variant it adds no prefix and looks at "message" alone; anything else returns
// the body unchanged, so an empty body gives an empty message.
std::string rpc_failure_message(const std::string& body) {
  auto parsed = parse_json(body);
  if (parsed && parsed->is_object()) {
    const auto member = parsed->find("message");
    if (member != parsed->end() && member->is_string()) return member->get<std::string>();
  }
  return body;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// SupabaseClient

SupabaseClient::SupabaseClient(std::string url, std::string anon_key, std::string web_url)
    : url_(std::move(url)),
      anon_key_(std::move(anon_key)),
      web_url_(std::move(web_url)),
      sleeper_([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }) {
  spdlog::debug("[SUPABASE_CLIENT] web_url: {}", web_url_);
}

SupabaseClient SupabaseClient::with_access_token(std::string token) const {
  SupabaseClient copy = *this;
  copy.access_token_ = std::move(token);
  return copy;
}

SupabaseClient SupabaseClient::with_sleeper(Sleeper sleeper) const {
  SupabaseClient copy = *this;
  copy.sleeper_ = std::move(sleeper);
  return copy;
}

SupabaseClient SupabaseClient::with_timeout(std::chrono::milliseconds timeout) const {
  SupabaseClient copy = *this;
  copy.timeout_ = timeout;
  return copy;
}

SupabaseClient SupabaseClient::with_attempts(int attempts) const {
  SupabaseClient copy = *this;
  // The retry loop needs at least one attempt to have an answer to give: 0 becomes 1, and 10
  // becomes kAttempts, which is 3.
  copy.attempts_ = std::clamp(attempts, 1, kAttempts);
  return copy;
}

QueryBuilder SupabaseClient::from(std::string table) const {
  return QueryBuilder(*this, std::move(table));
}

// Table, procedure and auth requests all start here, so the time-out and the byte budget set below
// hold for each of them, not only for table reads.
HttpRequest SupabaseClient::request(std::string method, std::string url) const {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = timeout_;
  request.body_limit = kTableAnswerLimit;
  return request;
}

AppResult<RetryAnswer> SupabaseClient::send_with_retry(const std::function<HttpRequest()>& build_request) const {
  // Keeps the latest failure to send, so that the final error can name a cause once the attempts
  // are used up.
  std::optional<HttpError> last_failure;
  for (int attempt = 1; attempt <= attempts_; ++attempt) {
    // Doubles per attempt: 500 * 1, 500 * 2 and 500 * 4 give 500, 1000 and 2000 ms.
    const std::chrono::milliseconds wait = kFirstWait * (1 << (attempt - 1));
    spdlog::debug("[HTTP] Attempt {}/{} - Building request...", attempt, attempts_);
    const HttpRequest request = build_request();
    auto sent = http_perform(request);

    // Only a failure without an answer head is retried here. If the head arrived, the server has
    // already responded, and the call moves on below with the status it gave.
    if (!sent && sent.error().status == 0) {
      const HttpError& error = sent.error(); // its texts already carry no query
      spdlog::error("[HTTP] ❌ Request attempt {} failed: {}", attempt, error.message);
      spdlog::error("[HTTP]    Error details: {}", http_error_debug(error));
      spdlog::error("[HTTP]    Is timeout: {}", error.kind == HttpErrorKind::Timeout);
      spdlog::error("[HTTP]    Is connect: {}", error.kind == HttpErrorKind::Connect);
      spdlog::error("[HTTP]    Is request: {}", error.kind != HttpErrorKind::Status);
      if (!error.url.empty()) spdlog::error("[HTTP]    URL: {}", error.url);
      last_failure = error;
      if (attempt == attempts_ && attempts_ < kAttempts) break; // a caller with a deadline: no wait at the end
      spdlog::debug("[HTTP] Backing off for {}ms before retry", wait.count());
      sleeper_(wait);
      continue;
    }

    // Both remaining cases end up in one shape: a complete answer, or a status with body_failure
    // set and an empty body.
    RetryAnswer answer;
    if (sent) {
      answer.response = std::move(sent).value();
    } else {
      answer.response.status = sent.error().status;
      answer.body_failure = sent.error().message;
    }
    // A 429 is retried like a failure to send but leaves last_failure alone, as there is no
    // HTTP-layer error to remember.
    if (answer.response.status == 429) {
      if (attempt == attempts_ && attempts_ < kAttempts) break;
      spdlog::warn("[HTTP] Rate limited, backing off for {}ms", wait.count());
      sleeper_(wait);
      continue;
    }
    // Any status other than 429 ends the loop, a 404 or 500 included, so the caller still has to
    // check ok().
    spdlog::debug("[HTTP] ✅ Request succeeded: status={}", status_with_reason(answer.response.status));
    return answer;
  }
  spdlog::error("[HTTP] ❌❌❌ All {} attempts failed!", attempts_);
  // A failure to send on any attempt wins over rate limiting. If attempt 1 fails to connect and
  // attempts 2 and 3 get a 429, the result is a Network error with the text of attempt 1; "Max
  // retries exceeded" is left for runs that met nothing but 429.
  if (last_failure) return fail(AppError::network(last_failure->message));
  return fail(AppError::supabase("Max retries exceeded"));
}

AppResult<std::string> SupabaseClient::rpc_body(std::string_view name, std::string params_json) const {
  if (!access_token_) return fail(not_authenticated());
  const std::string url = url_ + "/rest/v1/rpc/" + percent_encode_path_segment(name);
  // The lambda runs once per attempt, so it copies params_json into the request instead of moving
  // it; a move would leave the second attempt with an empty body. Capturing by reference is fine
  // because the loop finishes before this method returns.
  auto answer = TRY(send_with_retry([&] {
    HttpRequest request = this->request("POST", url);
    add_auth_headers(request, *this);
    request.headers.add("Content-Type", "application/json");
    request.body = params_json;
    return request;
  }));
  const HttpResponse& response = answer.response;
  spdlog::info("[RPC] {} response status: {}", name, status_with_reason(response.status));
  if (response.ok()) {
    // ok() looks at the status alone, so a cut-off body has to be caught here before it is
    // returned for decoding.
    if (answer.body_failure) {
      spdlog::error("[RPC] {} - Failed to read response body: {}", name, *answer.body_failure);
      return fail(AppError::supabase("Failed to read response body: " + *answer.body_failure));
    }
    return response.body;
  }
  const std::string body = answer.body_failure ? std::string("Unable to read error") : response.body;
  spdlog::error("RPC {} failed: status={}, body={}", name, status_with_reason(response.status), body);
  return fail(AppError::supabase(rpc_failure_message(body)));
}

void SupabaseClient::log_rpc_decoding(std::string_view name, const std::string& body, std::string_view type_name) {
  spdlog::debug("[RPC] {} response: {} bytes", name, body.size());
  spdlog::debug("[RPC] {} attempting to deserialize as type: {}", name, type_name);
}

AppError SupabaseClient::rpc_decode_failure(std::string_view name, const std::string& body, const JsonError& error) {
  // When the parser gives no position, the end of the body is reported.
  const auto [line, column] = line_and_column(body, error.position.value_or(body.size()));
  spdlog::error("[RPC] {} deserialization failed at line {} column {} ({} bytes)", name, line, column, body.size());
  return AppError::supabase("Invalid RPC response: error decoding response body");
}

namespace {

// Shared by the password and refresh grants, which differ only in URL, body and context. It sends
// the public key without an Authorization header, since these calls are what obtains a token.
AppResult<AuthResponse> send_auth_request(const SupabaseClient& client, std::string url, const OrderedJson& body,
                                          std::string_view context) {
  HttpRequest request = client.request("POST", std::move(url));
  request.follow_redirects = false; // token endpoints never follow redirects
  request.headers.add("apikey", client.anon_key());
  request.headers.add("Content-Type", "application/json");
  request.body = to_json_text(body);
  auto sent = TRY(send_once(request));
  if (sent.body_failure) {
    // A broken body is fatal only for a 2xx, where the session would have been in it. A failed
    // answer still has its status, so it goes on with an empty body and is reported as a failed
    // sign-in or refresh.
    if (sent.response.ok()) return fail(AppError::supabase("Invalid auth response: " + *sent.body_failure));
    sent.response.body.clear();
  }
  return handle_auth_response(sent.response, context);
}

} // namespace

AppResult<AuthResponse> SupabaseClient::sign_in_with_password(std::string_view email, std::string_view password) const {
  OrderedJson body = {{"email", email}, {"password", password}};
  return send_auth_request(*this, url_ + "/auth/v1/token?grant_type=password", body, "Sign in");
}

AppResult<void> SupabaseClient::sign_out() const {
  // Without a token there is no session to end, so this succeeds without sending anything.
  if (!access_token_) return {};
  HttpRequest request = this->request("POST", url_ + "/auth/v1/logout");
  // Keeps the request, which carries the access token, from being sent on to another address.
  request.follow_redirects = false;
  add_auth_headers(request, *this);
  const auto sent = TRY(send_once(request));
  // A refusal by the server is logged but still counts as success. Only a request that got no
  // answer head makes sign_out fail, through the TRY above.
  if (!sent.response.ok()) {
    spdlog::warn("Sign out returned non-success status: {}", status_with_reason(sent.response.status));
  }
  return {};
}

AppResult<AuthResponse> SupabaseClient::refresh_session(std::string_view refresh_token) const {
  OrderedJson body = {{"refresh_token", refresh_token}};
  return send_auth_request(*this, url_ + "/auth/v1/token?grant_type=refresh_token", body, "Token refresh");
}

AppResult<AuthResponse> handle_auth_response(const HttpResponse& response, std::string_view context) {
  if (response.ok()) {
    auto read = read_json_text<AuthResponse>(response.body);
    // The text is fixed and quotes nothing of the body.
    if (!read) return fail(AppError::supabase("Invalid auth response: error decoding response body"));
    return std::move(read).value();
  }
  spdlog::error("{} failed: status={}, body={}", context, status_with_reason(response.status), response.body);
  // The server's own message comes first; the fallback is built from the context, for example
  // "Sign in failed".
  if (auto message = auth_error_message(response.body)) return fail(AppError::supabase(*message));
  return fail(AppError::supabase(std::string(context) + " failed"));
}

// ---------------------------------------------------------------------------------------------------
// QueryBuilder

QueryBuilder& QueryBuilder::select(std::string columns) {
  select_ = std::move(columns);
  return *this;
}

QueryBuilder& QueryBuilder::eq(std::string column, std::string value) {
  // Filters add up: a second call on the same column appends another condition and does not
  // replace the first.
  filters_.push_back({std::move(column), "eq", std::move(value)});
  return *this;
}

QueryBuilder& QueryBuilder::ilike(std::string column, std::string pattern) {
  filters_.push_back({std::move(column), "ilike", std::move(pattern)});
  return *this;
}

// Builds the operand in two layers. Here the value a"b becomes "a\"b" inside the list; the
// percent-encoding for the URL follows later, in read_url or write_url. An empty vector gives
// "()".
QueryBuilder& QueryBuilder::in_(std::string column, const std::vector<std::string>& values) {
  std::string list = "(";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) list += ",";
    list += '"';
    for (char c : values[i]) {
      if (c == '"' || c == '\\') list += '\\';
      list += c;
    }
    list += '"';
  }
  list += ")";
  filters_.push_back({std::move(column), "in", std::move(list)});
  return *this;
}

QueryBuilder& QueryBuilder::order(std::string column, bool ascending) {
  order_ = std::move(column) + (ascending ? ".asc" : ".desc");
  return *this;
}

QueryBuilder& QueryBuilder::then_order(std::string column, bool ascending) {
  const std::string key = std::move(column) + (ascending ? ".asc" : ".desc");
  // Without an earlier order call this key becomes the first one, so then_order alone works like
  // order.
  order_ = order_ ? *order_ + "," + key : key;
  return *this;
}

QueryBuilder& QueryBuilder::limit(std::int32_t count) {
  limit_ = count;
  return *this;
}

QueryBuilder& QueryBuilder::range(std::uint64_t from, std::uint64_t to) {
  range_ = std::make_pair(from, to);
  return *this;
}

QueryBuilder& QueryBuilder::single() {
  single_ = true;
  return *this;
}

// Shaping goes out in a fixed order whatever the order of the builder calls, for example
// "select=id&id=eq.7&order=id.asc&limit=20". range and single are absent because execute_body
// sends them as headers.
std::string QueryBuilder::read_url() const {
  std::vector<std::string> parameters;
  if (select_) parameters.push_back(parameter("select", *select_));
  for (const auto& filter : filters_) parameters.push_back(parameter(filter.column, filter.op + "." + filter.operand));
  if (order_) parameters.push_back(parameter("order", *order_));
  if (limit_) parameters.push_back(parameter("limit", std::to_string(*limit_)));
  return join_query(client_.url() + "/rest/v1/" + percent_encode_path_segment(table_), parameters);
}

// Inserts pass false and so drop the filters; updates and deletes pass true. Select, order and
// limit are not part of a write URL.
std::string QueryBuilder::write_url(bool with_filters) const {
  std::vector<std::string> parameters;
  if (with_filters)
    for (const auto& filter : filters_)
      parameters.push_back(parameter(filter.column, filter.op + "." + filter.operand));
  return join_query(client_.url() + "/rest/v1/" + percent_encode_path_segment(table_), parameters);
}

AppResult<std::string> QueryBuilder::execute_body() const {
  if (!client_.access_token()) return fail(not_authenticated());
  HttpRequest request = client_.request("GET", read_url());
  add_auth_headers(request, client_);
  request.headers.add("Accept-Profile", std::string(kSchema));
  // Both ends are inclusive, so range(0, 19) sends "0-19" and asks for 20 rows.
  if (range_) request.headers.add("Range", std::to_string(range_->first) + "-" + std::to_string(range_->second));
  // Asks PostgREST for one bare object instead of an array. No row or several rows then come back
  // as an error status, which ends in the failure path below.
  if (single_) request.headers.add("Accept", "application/vnd.pgrst.object+json");

  auto sent = TRY(send_once(request));
  const HttpResponse& response = sent.response;
  if (response.ok()) {
    if (sent.body_failure) return fail(AppError::supabase("Invalid query response: " + *sent.body_failure));
    return response.body;
  }
  spdlog::error("Query failed: table={}, status={}, body={}", table_, status_with_reason(response.status),
                response.body);
  if (is_unauthorized_status(response.status)) return fail(AppError::unauthorized());
  return fail(AppError::supabase("Query failed"));
}

// An insert or update that sends JSON rows to the table and asks for the written rows back.
HttpRequest QueryBuilder::representation_write(std::string method, std::string url, std::string json) const {
  HttpRequest request = client_.request(std::move(method), std::move(url));
  add_auth_headers(request, client_);
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Content-Profile", std::string(kSchema));
  // Without this preference PostgREST answers a write with no rows, and the templates in the
  // header would have nothing to decode.
  request.headers.add("Prefer", "return=representation");
  request.body = std::move(json);
  return request;
}

AppResult<std::string> QueryBuilder::insert_body(std::string json) const {
  if (!client_.access_token()) return fail(not_authenticated());
  // The JSON can be moved because writes are sent once and never repeated; a retry could write the
  // same rows twice.
  auto sent = TRY(send_once(representation_write("POST", write_url(false), std::move(json))));
  const HttpResponse& response = sent.response;
  if (response.ok()) {
    if (sent.body_failure) return fail(AppError::supabase("Invalid insert response: " + *sent.body_failure));
    return response.body;
  }
  spdlog::error("[SUPABASE] Insert failed: table={}, status={}, body={}", table_, status_with_reason(response.status),
                response.body);
  if (is_unauthorized_status(response.status)) return fail(AppError::unauthorized());
  return fail(AppError::supabase(insert_failure_message(response.status, response.body)));
}

AppResult<std::string> QueryBuilder::update_body(std::string json) const {
  if (!client_.access_token()) return fail(not_authenticated());
  // An update without a filter would change every row the person may write: never sent.
  if (filters_.empty()) return fail(AppError::supabase("Update without a filter refused"));
  auto sent = TRY(send_once(representation_write("PATCH", write_url(true), std::move(json))));
  const HttpResponse& response = sent.response;
  if (response.ok()) {
    if (sent.body_failure) return fail(AppError::supabase("Invalid update response: " + *sent.body_failure));
    return response.body;
  }
  spdlog::error("Update failed: table={}, status={}, body={}", table_, status_with_reason(response.status),
                response.body);
  return fail(AppError::supabase("Update failed"));
}

AppResult<std::optional<std::uint64_t>> QueryBuilder::delete_counted() const {
  if (!client_.access_token()) return fail(not_authenticated());
  // A delete without a filter would remove every row the person may delete: never sent.
  if (filters_.empty()) return fail(AppError::supabase("Delete without a filter refused"));
  HttpRequest request = client_.request("DELETE", write_url(true));
  add_auth_headers(request, client_);
  request.headers.add("Content-Profile", std::string(kSchema));
  request.headers.add("Prefer", "count=exact");

  auto sent = TRY(send_once(request));
  const HttpResponse& response = sent.response;
  // body_failure is not consulted, since a successful delete is judged by its status and header. A
  // 2xx whose body broke off has no headers here, so it ends as success with no count.
  if (!response.ok()) {
    spdlog::error("Delete failed: table={}, status={}, body={}", table_, status_with_reason(response.status),
                  response.body);
    return fail(AppError::supabase(response.body));
  }
  auto count = count_of_content_range(response.headers.get("content-range"));
  // The delete has already succeeded at this point, so a missing count is only a warning and the
  // caller gets an empty optional, not an error.
  if (!count) {
    spdlog::warn("Delete returned no usable content-range: table={}, status={}", table_,
                 status_with_reason(response.status));
  }
  return count;
}

AppResult<void> QueryBuilder::delete_() const {
  // Drops the count but passes a failure on, including the refusal of a delete without filters.
  TRY(delete_counted());
  return {};
}

} // namespace corvella::supabase
