/*
 * Translates a DictationCall into the HTTP layer's request and supplies the shared client and the
 * address building for the dictation web calls. send builds a fresh request each time and changes
 * no member, so one const client can serve many callers.
 */
#include "dictation/web/http_client.hpp"

#include <mutex>

namespace corvella::dictation {

DictationHttp::DictationHttp(std::chrono::milliseconds request_limit, std::string ca_file)
    : request_limit_(request_limit), ca_file_(std::move(ca_file)) {}

Result<HttpResponse, HttpError> DictationHttp::send(const DictationCall& call) const {
  HttpRequest request;
  request.method = call.method;
  request.url = call.url;
  if (call.bearer) request.headers.set("Authorization", "Bearer " + *call.bearer);
  if (call.json_body) {
    request.headers.set("Content-Type", "application/json");
    request.body = *call.json_body;
  }
  // Zero or a negative value falls back to the client's limit: with the default client a call left
  // at 0 gets 10 seconds, one set to 2 seconds keeps 2.
  request.timeout = call.timeout.count() > 0 ? call.timeout : request_limit_;
  // The whole exchange is bounded by `timeout`; connecting gets no longer limit of its own.
  request.connect_timeout = request.timeout;
  request.follow_redirects = call.follow_redirects;
  request.ca_file = ca_file_;
  return http_perform(request);
}

std::shared_ptr<const DictationHttp> dictation_http() {
  // The language runs a static local's initialisation once, even when threads race here.
  static const std::shared_ptr<const DictationHttp> client = std::make_shared<const DictationHttp>();
  return client;
}

DictationAccess program_dictation_access() {
  return DictationAccess{web_api::program_web_access(), dictation_http()};
}

std::optional<std::string> web_address(const DictationAccess& access, std::string_view absolute_path) {
  const auto base = access.base();
  if (!base) return std::nullopt;
  const auto resolved = base->resolve(absolute_path);
  if (!resolved) return std::nullopt;
  return resolved->text();
}

} // namespace corvella::dictation
