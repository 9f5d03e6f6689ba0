/*
 * Turns the model's JSON input into one POST to a backend procedure and the returned rows into
 * Markdown for the model. search_patterns reads the arguments, sends the request, then checks
 * status, body and JSON shape in that order before pattern_block formats each row. Damage to the
 * whole answer ends in an error, while a damaged row or field is filled with fallback texts and
 * still shown.
 */
#include "discoveries/pattern_search.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>

#include "config/environment.hpp"
#include "discoveries/model_input.hpp"
#include "http/http.hpp"
#include "util/text.hpp"

namespace corvella::discoveries {

namespace {

std::string member_text(const Json& row, const char* key, std::string_view fallback) {
  const auto found = row.find(key);
  if (found == row.end() || !found->is_string()) return std::string(fallback);
  return found->get<std::string>();
}

double similarity_of(const Json& row) {
  const auto found = row.find("similarity");
  if (found == row.end() || !found->is_number()) return 0.0;
  return found->get<double>();
}

std::string pattern_block(std::size_t number, const Json& row) {
  // The conditional yields a temporary, a copy when the row is an object, and the const reference
  // keeps it alive until the function returns. A row of another kind becomes an empty object, so
  // as third row it prints "### 3. unnamed [unknown:general] (similarity: 0.00)".
  const Json& fields = row.is_object() ? row : Json::object();
  std::string block = fmt::format(
      "### {}. {} [{}:{}] (similarity: {:.2f})\n{}\n", number, member_text(fields, "pattern_name", "unnamed"),
      member_text(fields, "pattern_type", "unknown"), member_text(fields, "entity", "general"), similarity_of(fields),
      member_text(fields, "description", ""));
  if (const auto sql = fields.find("sql_example"); sql != fields.end() && sql->is_string())
    block += "\n```sql\n" + sql->get<std::string>() + "\n```\n";
  block += "\n";
  return block;
}

} // namespace

PatternService PatternService::from_environment() {
  const Environment& env = environment();
  return PatternService{env.supabase_base(), env.anon_key};
}

AppResult<engine::ToolResult> search_patterns(const Json& input, const PatternService& service) {
  spdlog::info("[TOOL search_patterns] Starting...");
  const auto query = input_text(input, "query");
  if (!query) return fail(AppError::validation("Missing 'query' parameter"));
  const auto pattern_type = input_text(input, "pattern_type");
  const auto entity = input_text(input, "entity");
  // Values below the cap, 0 and negative ones included, are sent as they are (as 32-bit integers).
  const std::int64_t limit64 =
      std::min(input_integer(input, "limit").value_or(kDefaultPatternMatches), kMaxPatternMatches);
  // The cap already bounds the value from above, so only the lower end needs clamping before the
  // narrowing cast: 50 becomes 20, -3 stays -3, and -5000000000 becomes -2147483648.
  const auto limit = static_cast<std::int32_t>(std::max<std::int64_t>(limit64, INT32_MIN));
  spdlog::info("[TOOL search_patterns] query_len: {}, pattern_type: {}, entity: {}, limit: {}", utf8_length(*query),
               optional_text(pattern_type), optional_text(entity), limit);

  // The two filters are added only when given; otherwise their keys are left out rather than sent
  // as null.
  OrderedJson arguments = {{"p_query", *query}, {"p_match_count", limit}};
  if (pattern_type) arguments["p_pattern_type"] = *pattern_type;
  if (entity) arguments["p_entity"] = *entity;

  HttpRequest request;
  request.method = "POST";
  request.url = service.base_url + "/rest/v1/rpc/search_vireon_patterns";
  request.timeout = kPatternSearchTimeout;
  request.headers.add("apikey", service.anon_key);
  request.headers.add("Content-Type", "application/json");
  // PostgREST, which serves Supabase's /rest/v1, takes the schema of a POST from this header, so
  // the procedure is looked up in "api".
  request.headers.add("Content-Profile", "api");
  request.body = to_json_text(arguments);

  auto sent = http_perform(request);
  // A failure before the answer's head arrived; a body that broke off after it is read as unreadable.
  if (!sent && sent.error().status == 0)
    return fail(AppError::network("Supabase request failed: " + sent.error().message));
  // When the body broke off, the status comes from the error. A broken 500 thus still gives the
  // failed tool result below, and a broken 200 goes on to the missing-body error.
  const long status = sent ? sent.value().status : sent.error().status;
  const std::optional<std::string> body =
      sent ? std::optional<std::string>(sent.value().body) : std::optional<std::string>();

  if (status < 200 || status > 299) {
    spdlog::error("Supabase RPC failed: status={}, body={}", status_with_reason(status), body.value_or(""));
    engine::ToolResult failed;
    failed.success = false;
    failed.content = fmt::format("Pattern search failed: {}. Make sure the database migration has been applied.",
                                 status_with_reason(status));
    return failed;
  }
  // The body is absent only when sending failed, so sent.error() may be read here.
  if (!body) return fail(AppError::internal("Invalid response from Supabase: " + sent.error().message));
  auto rows = parse_json(*body);
  if (!rows) return fail(AppError::internal("Invalid response from Supabase: " + rows.error().to_string()));
  if (!rows.value().is_array())
    return fail(AppError::internal(std::string("Invalid response from Supabase: expected an array, found ") +
                                   json_type_name(rows.value())));

  const Json& patterns = rows.value();
  if (patterns.empty()) {
    return engine::ToolResult::succeeded(fmt::format(
        "No patterns found for query: '{}'. Try different keywords or check if patterns have been seeded.", *query));
  }
  std::string content = fmt::format("Found {} patterns for '{}':\n\n", patterns.size(), *query);
  for (std::size_t i = 0; i < patterns.size(); ++i) content += pattern_block(i + 1, patterns[i]);
  engine::ToolResult result = engine::ToolResult::succeeded(std::move(content));
  // The data carries the rows as received, without the fallbacks used in the text, and count
  // includes rows that are not objects.
  result.data = Json{{"query", *query}, {"count", patterns.size()}, {"patterns", patterns}};
  return result;
}

} // namespace corvella::discoveries
