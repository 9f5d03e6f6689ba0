/*
 * Carries one request to the web platform and reduces the outcome to a status with a JSON body, or
 * to an error when there is no token, no answer, or an answer too large to hold. An HTTP error
 * status is a normal result here, not a failure. The helpers keep no state: they check and build
 * what goes into a Forwarded and format the line that a RequestLogLine returns.
 */
#include "web_api/forward.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "http/http.hpp"
#include "http/url.hpp"

namespace corvella::web_api {

AppResult<WebAnswer> forward(const WebAccess& access, const Forwarded& call, const RequestLogLine& log_line) {
  const std::string token = TRY(access.access_token());

  HttpRequest request;
  // The comparison is case-sensitive: "post" goes out as GET, just as "PUT" does.
  request.method = (call.method == "DELETE" || call.method == "POST") ? call.method : std::string("GET");
  request.url = call.url;
  request.headers.set("Authorization", "Bearer " + token);
  if (call.body) {
    request.headers.set("Content-Type", "application/json");
    request.body = to_json_text(*call.body);
  }
  request.timeout = call.timeout;
  request.ca_file = access.ca_file;

  // The steady clock does not jump when the system time is set, so elapsed cannot be negative,
  // which the unsigned cast in whole_milliseconds relies on.
  const auto started = std::chrono::steady_clock::now();
  auto response = http_perform(request);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  // Tested before the status: further down, this error would pass for an unreachable server or for
  // an unreadable body.
  if (!response && response.error().kind == HttpErrorKind::TooLarge) {
    // The answer came but is beyond what the program holds in memory: say so, not "unreadable".
    spdlog::warn("{}", log_line(call.method, std::nullopt, elapsed));
    return fail(AppError::network(
        fmt::format("{} answer is larger than the {} bytes this app accepts", call.kind, request.body_limit)));
  }
  // Status 0 means that no status arrived. A timeout after the status came skips this branch and
  // counts as an answer.
  if (!response && response.error().status == 0) {
    spdlog::warn("{}", log_line(call.method, std::nullopt, elapsed));
    if (response.error().kind == HttpErrorKind::Timeout)
      return fail(AppError::network(call.kind + " request timed out"));
    return fail(AppError::network(call.kind + " request could not reach the server"));
  }
  // An answer whose body broke off still came: its status counts, its body is unreadable (null).
  const long status = response ? response.value().status : response.error().status;
  spdlog::info("{}", log_line(call.method, static_cast<std::uint16_t>(status), elapsed));
  WebAnswer answer{static_cast<std::uint16_t>(status), Json(nullptr)};
  if (response) {
    // A failed parse leaves the null in place, so a 502 with an HTML page becomes {502, null}.
    if (auto parsed = parse_json(response.value().body)) answer.body = std::move(parsed).value();
  }
  return answer;
}

// The views point into the caller's text, which must outlive the result. "a//b?x=1" gives "a", "",
// "b" and the query "x=1"; an empty path still gives one empty segment.
RequestPath split_request_path(std::string_view path) {
  RequestPath out;
  const auto mark = path.find('?');
  std::string_view resource = path.substr(0, mark);
  if (mark != std::string_view::npos) out.query = path.substr(mark + 1);
  while (true) {
    const auto slash = resource.find('/');
    out.segments.push_back(resource.substr(0, slash));
    if (slash == std::string_view::npos) break;
    resource.remove_prefix(slash + 1);
  }
  return out;
}

AppResult<Json> checked_object_body(const std::optional<std::string>& body, const BodyRule& rule) {
  if (!body) return fail(AppError::validation(std::string(rule.missing)));
  // 4096 bytes pass, 4097 are refused.
  if (body->size() > kMaxRequestBody) return fail(AppError::validation(std::string(rule.too_large)));
  auto parsed = parse_json(*body);
  if (!parsed || !parsed.value().is_object()) return fail(AppError::validation(std::string(rule.not_object)));
  return std::move(parsed).value();
}

// With the base path "/app", the reference "api/x" gives "/api/x".
AppResult<std::string> resolved_url(std::string_view base, std::string_view reference, std::string_view kind) {
  const auto parsed = WebUrl::parse(base);
  if (!parsed) return fail(AppError::internal("web platform URL is invalid"));
  const auto resolved = parsed->resolve(reference);
  if (!resolved) return fail(AppError::internal(std::string(kind) + " URL could not be built"));
  return resolved->text();
}

std::string gate_log_line(std::string_view tag, std::string_view method, std::string_view label,
                          std::optional<std::uint16_t> status, std::chrono::nanoseconds elapsed) {
  return fmt::format("{} {} {} -> {} in {} ms", tag, method, label,
                     status ? std::to_string(*status) : std::string("no answer"), whole_milliseconds(elapsed));
}

// 1,999,999 ns gives 1.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

} // namespace corvella::web_api
