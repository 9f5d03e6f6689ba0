/*
 * Forwards the model's save and search calls to the web platform and turns the replies into tool
 * results. An operation name is first resolved to its full form, then one request is built from
 * the stored token, the chosen organisation and the input. Missing sign-in or selection, transport
 * trouble, bad statuses and unreadable replies come back as errors, whereas a reply the platform
 * itself marks as failed becomes a ToolResult with `success` false. Token, organisation and URL
 * come through KnowledgeAccess on each call, so the tool keeps no copy of them.
 */
#include "knowledge/knowledge_tool.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "config/credentials.hpp"
#include "config/environment.hpp"
#include "http/http.hpp"
#include "knowledge/knowledge_answers.hpp"
#include "knowledge/knowledge_state.hpp"
#include "util/digest.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella::knowledge {

namespace {

constexpr std::string_view kSave = "knowledge_save";
constexpr std::string_view kSearch = "knowledge_search";

// The full operation name for a name the registry or a caller hands over; none for any other.
std::optional<std::string_view> full_operation_name(std::string_view operation) {
  // Answers the constant and not the argument, so the view outlives the caller's text. "search"
  // and "knowledge_search" both become kSearch, which the comparison after the request relies on.
  if (operation == "save" || operation == kSave) return kSave;
  if (operation == "search" || operation == kSearch) return kSearch;
  return std::nullopt;
}

Json string_list_schema(std::string_view description) {
  return Json{{"type", "array"}, {"items", Json{{"type", "string"}}}, {"description", description}};
}

// The extra line a search result gets: how many documents came, or the shape of an object.
void log_search_outcome(const Json& result) {
  // A result that is neither array nor object, such as a plain string or null, gets no extra line.
  if (result.is_array()) {
    if (result.empty()) {
      spdlog::warn("[KNOWLEDGE] \u26A0\uFE0F  Search returned 0 results");
    } else {
      spdlog::info("[KNOWLEDGE] \U0001F4DA Search returned {} documents", result.size());
    }
  } else if (result.is_object()) {
    // Lists the keys without their values, which may hold saved content: {"id": 7, "title": "x"}
    // is logged as ["id","title"].
    Json keys = Json::array();
    for (const auto& item : result.items()) keys.push_back(item.key());
    spdlog::info("[KNOWLEDGE] \U0001F4CA Search result structure: {}", to_json_text(keys));
  }
}

} // namespace

std::vector<ToolDefinition> KnowledgeTool::get_definitions() const {
  std::vector<ToolDefinition> out;
  // The schema only informs the model. Nothing here checks `required` or fills in the default of
  // `share`; the input goes to the platform as the model wrote it.
  out.push_back(ToolDefinition{
      std::string(kSave),
      "Save a learning or insight to the knowledge base. Private by default, set share=true to share with your "
      "organization.",
      Json{{"type", "object"},
           {"properties",
            Json{{"title", Json{{"type", "string"}, {"description", "Short descriptive title for the learning"}}},
                 {"content",
                  Json{{"type", "string"}, {"description", "The full learning content with relevant details"}}},
                 {"tags", string_list_schema("Tags for categorization (e.g., 'rust', 'database', 'vireon')")},
                 {"share", Json{{"type", "boolean"},
                                {"default", false},
                                {"description", "Share with organization (default: false = private)"}}}}},
           {"required", Json::array({"title", "content"})}}});
  // The limit of 5 is likewise just text in the description: a call without `limit` is sent
  // without one.
  out.push_back(ToolDefinition{
      std::string(kSearch),
      "Search the knowledge base for relevant learnings. Uses hybrid search combining semantic similarity and "
      "keyword matching.",
      Json{{"type", "object"},
           {"properties",
            Json{{"query", Json{{"type", "string"}, {"description", "Natural language search query"}}},
                 {"tags", string_list_schema("Filter by specific tags")},
                 {"limit", Json{{"type", "number"}, {"description", "Maximum number of results (default: 5)"}}}}},
           {"required", Json::array({"query"})}}});
  return out;
}

AppResult<engine::ToolResult> KnowledgeTool::execute(std::string_view operation, Json input) const {
  const auto tool_name = full_operation_name(operation);
  // Refused before the token or the organisation is even looked up, with the valid names in the
  // message so that the caller can correct the call.
  if (!tool_name) {
    return fail(AppError::validation(
        fmt::format("Unknown knowledge operation: {}. Available: knowledge_save, knowledge_search", operation)));
  }
  return execute_via_api(*tool_name, input);
}

AppResult<engine::HealthStatus> KnowledgeTool::health_check() const {
  const auto token = TRY(access_.stored_token());
  // A missing token is an ordinary status, unlike a failed lookup, which TRY has already passed on
  // as an error. It is tested before the organisation, so someone who lacks both is told about the
  // sign-in first.
  if (!token) return engine::HealthStatus::needs_configuration({"supabase_auth"});
  // Any failure of this lookup is reported as a missing selection; its own message is dropped.
  if (!access_.current_organization_id()) return engine::HealthStatus::needs_configuration({"organization_selection"});
  return engine::HealthStatus::connected();
}

AppResult<engine::ToolResult> KnowledgeTool::execute_via_api(std::string_view tool_name, const Json& input) const {
  const auto token = TRY(access_.stored_token());
  if (!token) return fail(AppError::supabase("Not authenticated"));
  const std::string url = access_.web_api("tools/execute");
  const std::string organization_id = TRY(access_.current_organization_id());

  // The keys keep the order in which they are set here, so the same input, organisation and
  // operation give the same text and with it the same fingerprint.
  OrderedJson body;
  body["input"] = input;
  body["organization_id"] = organization_id;
  body["tool_name"] = tool_name;
  // Serialised once, so the size and fingerprint logged below describe exactly the bytes that are
  // sent.
  const std::string body_text = to_json_text(body);

  spdlog::info("[KNOWLEDGE] \U0001F50D Executing {} via web API at {}", tool_name, escaped_text(without_query(url)));
  // The input is turned into text a second time only for this line, so the level is tested first
  // to save that work when info is off.
  if (spdlog::should_log(spdlog::level::info)) {
    const std::string input_text = to_json_text(input);
    spdlog::info("[KNOWLEDGE] \U0001F4E4 Request (input fingerprint {}){}", fnv1a64_hex(input_text),
                 LoggableContent(input_text));
  }
  // The body carries the model's input (a learning's whole content): its size and fingerprint only,
  // the text itself only where tool-content logging is on.
  spdlog::debug("[KNOWLEDGE] Full request body: {} bytes, fingerprint {}{}", body_text.size(), fnv1a64_hex(body_text),
                LoggableContent(body_text));

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.set("Authorization", "Bearer " + *token);
  request.headers.set("Content-Type", "application/json");
  request.body = body_text;
  request.timeout = access_.timeout;
  // A steady clock, since an adjustment of the system time during the request would distort the
  // measured duration.
  const auto started = std::chrono::steady_clock::now();
  auto sent = http_perform(request);
  // Covers a request that brought back no response to judge; HTTP statuses are sorted out further
  // down.
  if (!sent) return fail(AppError::network(fmt::format("API request failed: {}", sent.error().message)));
  const HttpResponse& response = sent.value();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  spdlog::info("[KNOWLEDGE] \U0001F4E1 Response status: {} ({}ms)", status_with_reason(response.status), elapsed);

  // Has to come before the general status check, which would report a 401 as a network error and
  // lose the hint to log in. A stored token that has expired ends up here, because it is not
  // renewed before use.
  if (response.status == 401) return fail(AppError::supabase("Authentication expired. Please log in again."));
  if (!response.ok()) {
    spdlog::error("[KNOWLEDGE] \u274C API error: {} - {}", status_with_reason(response.status),
                  escaped_text(decode_utf8_lossy(response.body)));
    // The caller gets the status and nothing of the body, for example "API error: 404 Not Found".
    return fail(AppError::network(fmt::format("API error: {}", status_with_reason(response.status))));
  }

  auto answer = read_json_text<ToolExecuteResponse>(response.body);
  // A body that is not JSON, or does not fit ToolExecuteResponse, counts as a network error even
  // though the status was a success.
  if (!answer) return fail(AppError::network(fmt::format("Invalid API response: {}", answer.error().to_string())));
  ToolExecuteResponse reply = std::move(answer).value();
  spdlog::info("[KNOWLEDGE] \U0001F4E6 API response success={}, has_result={}", reply.success,
               reply.result.has_value());

  // The request worked but the operation did not, so this is returned as a value: the platform's
  // reason becomes the content, or "Unknown error" when it gives none.
  if (!reply.success) {
    std::string failure = reply.error.value_or("Unknown error");
    spdlog::warn("[KNOWLEDGE] {} failed: {}", tool_name, escaped_text(failure));
    return engine::ToolResult{false, std::move(failure), std::nullopt};
  }

  engine::ToolResult result;
  result.success = true;
  // Success without a result is valid. A fixed sentence then serves as content, and `data` stays
  // unset.
  if (!reply.result) {
    result.content = "Operation completed successfully.";
  } else {
    if (spdlog::should_log(spdlog::level::debug)) {
      const std::string debug_form = to_json_text(*reply.result);
      spdlog::debug("[KNOWLEDGE] \U0001F4CA Result ({} bytes, fingerprint {}){}", debug_form.size(),
                    fnv1a64_hex(debug_form), LoggableContent(debug_form));
    }
    // The result goes out twice: as text formatted for the operation, and unchanged in `data`.
    result.content = format_result_for_claude(tool_name, *reply.result);
    result.data = reply.result;
  }
  spdlog::info("[KNOWLEDGE] \u2705 {} succeeded, result length: {} chars", tool_name, result.content.size());
  // The second test matters because a successful search may carry no result, and dereferencing it
  // would then be undefined.
  if (tool_name == kSearch && reply.result) log_search_outcome(*reply.result);
  return result;
}

// `timeout` is not set here and keeps the default of its declaration.
KnowledgeAccess knowledge_access() {
  KnowledgeAccess access;
  access.stored_token = [] { return get_supabase_access_token(); };
  access.current_organization_id = [] { return get_current_organization_id(); };
  access.web_api = [](std::string_view path) { return environment().web_api(path); };
  return access;
}

std::shared_ptr<const KnowledgeTool> knowledge_tool() {
  // Initialised once even if several threads arrive together. Sharing one instance works across
  // sign-ins because its access functions look up the token and organisation at each call.
  static const auto tool = std::make_shared<const KnowledgeTool>(knowledge_access());
  return tool;
}

} // namespace corvella::knowledge
