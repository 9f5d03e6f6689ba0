#pragma once

// SupabaseClient: the one client of the hosted backend. Tables under "/rest/v1/" (schema "api" named in
// the profile headers), remote procedures under "/rest/v1/rpc/" (the only calls that are retried), and
// the password and refresh grants of the auth service under "/auth/v1/".
//
//   SupabaseClient client(env.supabase_base(), env.anon_key, env.web_base());
//   auto authed = client.with_access_token(token);
//   auto rows = TRY(authed.from("chat_sessions").select("*").eq("organization_id", org)
//                       .order("updated_at", false).limit(20).execute<std::vector<SessionRow>>());
//   auto orgs = TRY(authed.rpc<std::vector<Organization>>("kb_get_my_organizations", Json::object()));
//
// Every call blocks its thread (run it on a worker) for at most the 30-second request time-out per
// attempt. Result types are read with JsonRead<T> (util/json.hpp); bodies are any JSON value or a record
// with to_json(). Failures are AppError kinds as the callers expect them: Supabase with a text,
// Unauthorized, Network (procedures), or the conversion of HTTP-layer failures (Claude, ClaudeRateLimit).
// Neither the public key nor the access token reaches a log line or an error text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include "backend/auth_records.hpp"
#include "errors/app_error.hpp"
#include "http/http.hpp"
#include "util/json.hpp"

namespace corvella::supabase {

class QueryBuilder;

// Waits between procedure attempts; replaced in tests to record the waits instead of sleeping.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// One answer of send_with_retry: the response, and the HTTP layer's text when its body broke off after
// the head arrived (the body is then incomplete).
struct RetryAnswer {
  HttpResponse response;
  std::optional<std::string> body_failure;
};

class SupabaseClient {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeout{30'000};
  // The byte budget of a table answer: more than a JSON answer's usual few MiB, because stored chat
  // messages carry the files dropped into them (PDFs, pictures) inline in base64, and one read of a
  // chat's history brings several of them.
  static constexpr std::size_t kTableAnswerLimit = 64 * 1024 * 1024;
  static constexpr int kAttempts = 3;
  static constexpr std::chrono::milliseconds kFirstWait{500};

  // url and web_url without trailing "/" (the environment's supabase_base and web_base).
  SupabaseClient(std::string url, std::string anon_key, std::string web_url);

  // A copy carrying this access token (replacing any earlier one).
  SupabaseClient with_access_token(std::string token) const;
  // A copy that waits between procedure attempts with `sleeper` (tests).
  SupabaseClient with_sleeper(Sleeper sleeper) const;
  // A copy whose requests time out after `timeout` instead of 30 seconds.
  SupabaseClient with_timeout(std::chrono::milliseconds timeout) const;
  // A copy that tries a procedure call at most `attempts` times (1 to kAttempts) and does not wait
  // after its last one: for a caller whose answer has a deadline.
  SupabaseClient with_attempts(int attempts) const;

  // A request on one table, holding a copy of this client.
  QueryBuilder from(std::string table) const;

  const std::string& url() const { return url_; }
  const std::string& anon_key() const { return anon_key_; }
  const std::string& web_url() const { return web_url_; }
  const std::optional<std::string>& access_token() const { return access_token_; }

  // Calls a remote procedure with a JSON argument object, retrying a failure to send or a 429 answer
  // (3 attempts; waits of 500, 1000, 2000 ms, the last one before giving up).
  template <typename T, typename Params>
  AppResult<T> rpc(std::string_view name, const Params& params) const;

  // The retry loop of procedure calls: builds a fresh request for every attempt and returns the first
  // answer whose status is not 429.
  AppResult<RetryAnswer> send_with_retry(const std::function<HttpRequest()>& build_request) const;

  // POST /auth/v1/token?grant_type=password; needs no access token.
  AppResult<AuthResponse> sign_in_with_password(std::string_view email, std::string_view password) const;
  // POST /auth/v1/token?grant_type=refresh_token; needs no access token. Errors are those of
  // handle_auth_response ("Token refresh"); the caller decides what a failed renewal means.
  AppResult<AuthResponse> refresh_session(std::string_view refresh_token) const;

  // A request with this client's time-out; headers are the caller's.
  HttpRequest request(std::string method, std::string url) const;

  // Untyped parts of rpc: the successful answer's body, the log lines before decoding, and the error
  // (with its log line) for a body that does not decode.
  AppResult<std::string> rpc_body(std::string_view name, std::string params_json) const;
  static void log_rpc_decoding(std::string_view name, const std::string& body, std::string_view type_name);
  static AppError rpc_decode_failure(std::string_view name, const std::string& body, const JsonError& error);

 private:
  std::string url_;
  std::string anon_key_;
  std::string web_url_;
  std::optional<std::string> access_token_;
  Sleeper sleeper_;
  std::chrono::milliseconds timeout_ = kRequestTimeout;
  int attempts_ = kAttempts;
};

// Reads an auth answer: 2xx as AuthResponse, anything else as Supabase with the error object's message
// or "{context} failed". `context` is "Sign in" or "Token refresh".
AppResult<AuthResponse> handle_auth_response(const HttpResponse& response, std::string_view context);

// One request on one table. Shaping calls return the builder; a terminal call sends exactly one request.
// Filter operands are kept as given and percent-encoded when the URL is built, so a value stays one
// value whatever it holds.
class QueryBuilder {
 public:
  struct Filter {
    std::string column;
    std::string op;
    std::string operand;
    bool operator==(const Filter&) const = default;
  };

  QueryBuilder(SupabaseClient client, std::string table) : client_(std::move(client)), table_(std::move(table)) {}

  QueryBuilder& select(std::string columns);
  QueryBuilder& eq(std::string column, std::string value);
  QueryBuilder& ilike(std::string column, std::string pattern);
  // column=in.("a","b"): each value in double quotes with '\' and '"' escaped, so ',' ')' or '"' inside a
  // value never split or end the list.
  QueryBuilder& in_(std::string column, const std::vector<std::string>& values);
  // Sets the sort key (replacing any earlier one); then_order adds a further key after it
  // (order=a.asc,b.desc).
  QueryBuilder& order(std::string column, bool ascending);
  QueryBuilder& then_order(std::string column, bool ascending);
  QueryBuilder& limit(std::int32_t count);
  // Inclusive rows, sent as the "Range" header.
  QueryBuilder& range(std::uint64_t from, std::uint64_t to);
  QueryBuilder& single();

  // GET: the rows (or one record with single()).
  template <typename T>
  AppResult<T> execute() const;
  // POST: the rows written. Filters and other shaping are not sent.
  template <typename T, typename Body>
  AppResult<T> insert(const Body& data) const;
  // PATCH on the filtered rows: the rows changed. Refused without any filter.
  template <typename T, typename Body>
  AppResult<T> update(const Body& data) const;
  // DELETE on the filtered rows; the count of removed rows when the answer reports one. Refused without
  // any filter.
  AppResult<std::optional<std::uint64_t>> delete_counted() const;
  AppResult<void> delete_() const;

  const SupabaseClient& client() const { return client_; }
  const std::string& table() const { return table_; }
  const std::vector<Filter>& filters() const { return filters_; }

  // The request URL of each operation (exposed for tests and logs of callers).
  std::string read_url() const;
  std::string write_url(bool with_filters) const;

  // Untyped cores of the templates.
  AppResult<std::string> execute_body() const;
  HttpRequest representation_write(std::string method, std::string url, std::string json) const;
  AppResult<std::string> insert_body(std::string json) const;
  AppResult<std::string> update_body(std::string json) const;

 private:
  SupabaseClient client_;
  std::string table_;
  std::vector<Filter> filters_;
  std::optional<std::string> select_;
  std::optional<std::string> order_;
  std::optional<std::int32_t> limit_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range_;
  bool single_ = false;
};

namespace detail {

template <typename Body>
std::string body_json_text(const Body& body) {
  if constexpr (requires { body.to_json(); }) {
    return to_json_text(body.to_json());
  } else {
    return to_json_text(body);
  }
}

// Reads the body as T; the failure text is the one fixed for undecodable answers.
template <typename T>
AppResult<T> decode(const std::string& body, std::string_view what) {
  auto value = read_json_text<T>(body);
  if (!value) return fail(AppError::supabase(std::string(what) + ": error decoding response body"));
  return std::move(value).value();
}

} // namespace detail

template <typename T, typename Params>
AppResult<T> SupabaseClient::rpc(std::string_view name, const Params& params) const {
  auto body = TRY(rpc_body(name, detail::body_json_text(params)));
  log_rpc_decoding(name, body, typeid(T).name());
  auto typed = read_json_text<T>(body);
  if (!typed) return fail(rpc_decode_failure(name, body, typed.error()));
  return std::move(typed).value();
}

template <typename T>
AppResult<T> QueryBuilder::execute() const {
  auto body = TRY(execute_body());
  return detail::decode<T>(body, "Invalid query response");
}

template <typename T, typename Body>
AppResult<T> QueryBuilder::insert(const Body& data) const {
  auto body = TRY(insert_body(detail::body_json_text(data)));
  return detail::decode<T>(body, "Invalid insert response");
}

template <typename T, typename Body>
AppResult<T> QueryBuilder::update(const Body& data) const {
  auto body = TRY(update_body(detail::body_json_text(data)));
  return detail::decode<T>(body, "Invalid update response");
}

} // namespace corvella::supabase
