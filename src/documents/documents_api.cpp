/*
 * Turns a base URL and a route into the address of a documents request or a backend procedure, and
 * supplies the id list check, the row extraction and the log texts used around such requests. Both
 * URL builders take the same path: base_url parses the text and strips query and fragment, then
 * with_segments appends to what is left. The stripping has to come first, because the segments are
 * added at the very end of the text.
 */
#include "documents/documents_api.hpp"

#include <array>

#include <fmt/format.h>

#include "util/encoding.hpp"
#include "util/random.hpp"

namespace corvella::documents {

namespace {

// The base with its one final empty segment dropped and `segments` appended. The appended text is
// put together here rather than by the URL parser, which would rewrite our escapes in lower case.
std::string with_segments(const WebUrl& url, const std::vector<std::string_view>& segments,
                          const std::optional<std::string>& query = std::nullopt) {
  // Without query and fragment the text ends with the path.
  std::string text = url.text();
  // Base paths "/app" and "/app/" both lead to "/app/api/...". Without this step the second would
  // get a double slash.
  if (text.ends_with('/')) text.pop_back();
  for (const auto segment : segments) text += "/" + percent_encode_path_segment(segment);
  // The query is appended as it stands, so its values must already be encoded, as documents_url
  // does for versionId.
  if (query) text += "?" + *query;
  return text;
}

} // namespace

std::string_view DocumentsRoute::label() const {
  switch (kind) {
    case Kind::Collection:
      return "collection";
    case Kind::Document:
      return "document";
    case Kind::Edit:
      return "edit";
    case Kind::Share:
      return "share";
  }
  // The switch covers the four kinds without a default; this return serves only a value outside
  // the enum.
  return "";
}

AppResult<WebUrl> base_url(std::string_view text, std::string_view label) {
  auto url = WebUrl::parse(text);
  if (!url) return fail(AppError::config(fmt::format("the {} URL is not a valid base URL", label)));
  url->clear_query_and_fragment();
  return std::move(*url);
}

AppResult<std::string> documents_url(std::string_view base, const DocumentsRoute& route) {
  WebUrl url = TRY(base_url(base, "web platform"));
  std::vector<std::string_view> segments{"api", "knowledge", "documents"};
  // Stays unset except for an edit with a version, so the other routes get no "?".
  std::optional<std::string> query;
  switch (route.kind) {
    case DocumentsRoute::Kind::Collection:
      break;
    case DocumentsRoute::Kind::Document:
      segments.push_back(route.id);
      break;
    case DocumentsRoute::Kind::Edit:
      segments.push_back(route.id);
      segments.push_back("edit");
      if (route.version_id) query = "versionId=" + form_encode(*route.version_id);
      break;
    case DocumentsRoute::Kind::Share:
      segments.push_back(route.id);
      segments.push_back("share");
      break;
  }
  return with_segments(url, segments, query);
}

AppResult<std::string> rpc_url(std::string_view base, std::string_view name) {
  WebUrl url = TRY(base_url(base, "Supabase"));
  return with_segments(url, {"rest", "v1", "rpc", name});
}

AppResult<std::vector<std::string>> parse_ids(std::string_view kind, const std::vector<std::string>& ids) {
  // The raw list is measured, so duplicates count: 100 ids pass, and 101 fail even if some repeat.
  if (ids.size() > kMaxCapabilityIds)
    return fail(AppError::validation(fmt::format("more than {} {} ids in one request", kMaxCapabilityIds, kind)));
  std::vector<std::string> out;
  out.reserve(ids.size());
  // Order and duplicates of the input are kept. When a later id fails, TRY discards the ones
  // already parsed, so the caller gets the full list or an error.
  for (const auto& id : ids) out.push_back(TRY(parse_id(kind, id)));
  return out;
}

Json first_row(const Json& value) {
  if (value.is_array() && !value.empty()) return value.front();
  return Json(nullptr);
}

std::string request_log_line(std::string_view method, std::string_view label, std::optional<std::uint16_t> status,
                             std::chrono::nanoseconds elapsed) {
  // duration_cast cuts off the fraction: 1,999,999 ns is logged as 1ms, and anything shorter than
  // a millisecond as 0ms.
  return fmt::format("[DOCUMENTS] {} {} \u2192 {} in {}ms", method, label,
                     status ? std::to_string(*status) : std::string("no response"),
                     std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string refusal_log_line(std::string_view reason) {
  static constexpr std::array<std::string_view, 5> kCodes{"no-body", "no-route", "read-with-body", "not-a-json-object",
                                                          "unsupported-options"};
  // The match is exact, so "no-body" is logged and "No-Body" is not. Text from outside reaches the
  // log only if it equals one of the codes.
  const bool known = std::find(kCodes.begin(), kCodes.end(), reason) != kCodes.end();
  return fmt::format(
      "[DOCUMENTS] request refused before sending: {} \u2014 the shared client and the desktop adapter disagree",
      known ? reason : std::string_view("unknown"));
}

} // namespace corvella::documents
