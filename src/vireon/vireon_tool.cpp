/*
 * Routes an operation by its name to the connector backend, the built-in guidance texts or the
 * cloud callback, and reports connection health. `execute` and `execute_approved` both enter
 * `run`, which differs for them only in whether an approval is passed along. Connector calls then
 * pass the write-access check, have their input rebuilt if they are form operations, and run under
 * a shared lock on the backend. The answer to an approved write is read once more before it counts
 * as written. Settings, identity, backend and plans have a lock each in the shared state, which is
 * why the setters can be const.
 */
#include "vireon/vireon_tool.hpp"

#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "discoveries/guidance_lookup.hpp"
#include "util/digest.hpp"
#include "util/letter_case.hpp"
#include "util/one_shot.hpp"
#include "util/text.hpp"

namespace corvella::vireon {

namespace {

// Membership here decides the route in `run`. The names carry no prefix; `run_connector` adds it.
// A new connector operation missing from this list would end as "Unknown operation".
constexpr std::string_view kConnectorOperations[] = {
    "query",
    "test_connection",
    "validate_schema",
    "discover_schema",
    "forms_read",
    "forms_plan",
    "forms_import",
    "invalidate_cache",
    "import_terminarten",
    "import_ressourcen",
    "import_todo_links",
    "import_todovorlagen",
};
constexpr std::string_view kCloudOperations[] = {
    "list_discoveries", "search_discoveries", "get_related", "record_discovery", "search_patterns",
};

template <std::size_t N>
bool one_of(const std::string_view (&names)[N], std::string_view name) {
  for (auto candidate : names)
    if (candidate == name) return true;
  return false;
}

// The false flag travels inside a successful AppResult, so callers receive readable text and `TRY`
// does not treat it as an error.
engine::ToolResult refusal(std::string content) {
  return engine::ToolResult{false, std::move(content), std::nullopt};
}

AppResult<engine::ToolResult> knowledge_answer(const Json& input) {
  // The key is tested first because `[]` on a const Json requires it to exist. A null pointer
  // stands for both a non-object input and a missing key.
  const Json* topic = input.is_object() && input.contains("topic") ? &input["topic"] : nullptr;
  if (topic == nullptr || !topic->is_string()) return fail(AppError::validation("Missing 'topic' parameter"));
  return engine::ToolResult::succeeded(TRY(discoveries::get_knowledge(topic->get<std::string>())));
}

AppResult<engine::ToolResult> decision_tree_answer(const Json& input) {
  const Json* name = input.is_object() && input.contains("name") ? &input["name"] : nullptr;
  if (name == nullptr || !name->is_string()) return fail(AppError::validation("Missing 'name' parameter"));
  // Fetched before the lookup because both outcomes need it: the error text lists the trees by
  // name and description, and the success result carries them as data.
  const auto trees = discoveries::list_decision_trees();
  auto text = discoveries::get_decision_tree(name->get<std::string>());
  if (!text) {
    std::string list;
    for (const auto& tree : trees)
      list += fmt::format("{}- {}: {}", list.empty() ? "" : "\n", tree.name, tree.description);
    return fail(
        AppError::validation(fmt::format("{}.\n\nAvailable decision trees:\n{}", text.error().message(), list)));
  }
  Json available = Json::array();
  for (const auto& tree : trees) available.push_back(Json{{"name", tree.name}, {"description", tree.description}});
  return engine::ToolResult{true, std::move(*text), Json{{"name", *name}, {"available_trees", std::move(available)}}};
}

// Whether the connector's answer to an approved write is still only a rehearsal: its report says
// dry_run, or that it did not commit, or lists no statement run. A refusal (ok false) is not a
// rehearsal; it is passed on as the connector wrote it.
bool still_a_rehearsal(const engine::ToolResult& answer) {
  // An answer that is not a JSON object gives no evidence of a rehearsal, so it is passed on
  // unchanged.
  auto envelope = parse_json(answer.content);
  if (!envelope || !envelope->is_object()) return false;
  const auto ok = envelope->find("ok");
  if (ok == envelope->end() || *ok != true) return false;
  const auto result = envelope->find("result");
  // From here on the connector claims success, so doubt counts the other way: a missing or
  // unreadable report is taken as not written.
  if (result == envelope->end() || !result->is_string()) return true;
  // The report is JSON text inside a JSON string, hence the second parse.
  auto report = parse_json(result->get<std::string>());
  if (!report || !report->is_object()) return true;
  if (report->value("dry_run", false) == true) return true;
  // An absent `committed` is not held against the report; the statements below then decide. For
  // example, `committed` true with an empty `statements` list is still a rehearsal, while the same
  // report with one statement counts as written.
  if (const auto committed = report->find("committed"); committed != report->end() && *committed != true) return true;
  const auto statements = report->find("statements");
  return statements == report->end() || !statements->is_array() || statements->empty();
}

} // namespace

SslMode parse_ssl_mode(std::string_view text) {
  const std::string word = to_lower_unicode(text);
  if (word == "disable") return SslMode::Disable;
  if (word == "require") return SslMode::Require;
  return SslMode::Prefer;
}

namespace {

// A checkbox chain as the connector reads it: the plain list of its member indexes. The parse service
// gives a chain as {"member_field_indexes": [...]} (or positionally as [[...]]); a chain already in
// the connector's shape, and anything the connector will refuse on its own, passes unchanged.
Json connector_group(const Json& group) {
  if (group.is_object()) {
    const auto members = group.find("member_field_indexes");
    return members != group.end() ? *members : group;
  }
  // [[3,4]] becomes [3,4]. A plain [3,4] has two elements and a plain [7] has a number in front,
  // so neither is unwrapped.
  if (group.is_array() && group.size() == 1 && group.front().is_array()) return group.front();
  return group;
}

// The form's pages with every chain in the connector's shape; a page given positionally holds its
// chains as its fourth element.
Json connector_pages(const Json& pages) {
  Json out = pages;
  for (auto& page : out) {
    Json* groups = nullptr;
    if (page.is_object() && page.contains("exclusive_groups")) groups = &page["exclusive_groups"];
    if (page.is_array() && page.size() > 3) groups = &page[3];
    // A page without a chain array stays as it came, leaving the connector to judge it.
    if (groups == nullptr || !groups->is_array()) continue;
    for (auto& group : *groups) group = connector_group(group);
  }
  return out;
}

} // namespace

Json forms_call_input(const Json& plan, const Json& input, std::string_view plan_id) {
  // The order of the assignments sets precedence: the model's answers replace any in the plan, and
  // `plan_id` comes last, so the id used for the lookup wins over one stored in the plan.
  Json out = plan.is_object() ? plan : Json::object();
  if (auto pages = out.find("pages"); pages != out.end() && pages->is_array()) *pages = connector_pages(*pages);
  if (input.is_object() && input.contains("answers")) out["answers"] = input["answers"];
  out["plan_id"] = plan_id;
  return out;
}

VireonTool::VireonTool(VireonToolParts parts) : state_(std::make_shared<State>()), parts_(std::move(parts)) {
  // Reads `parts_`, since the parameter has already been moved from. Form operations use this copy
  // in the state, so a later `set_form_plans` reaches copies of the tool too.
  state_->plans = parts_.plans;
}

void VireonTool::set_form_plans(FormPlans plans) const {
  std::unique_lock lock(state_->plans_lock);
  state_->plans = std::move(plans);
}

std::vector<ToolDefinition> VireonTool::get_definitions() const {
  const bool write_access = state_->write_access.load();
  return vireon_definitions(write_access, identity());
}

void VireonTool::set_config(VireonConfig config) const {
  {
    std::unique_lock lock(state_->identity_lock);
    // Copied out of `config` before the move below empties its strings. Between the two locks a
    // reader can see the new identity beside the old settings.
    state_->identity = ConnectionIdentity{config.host, config.port, config.database};
  }
  std::unique_lock lock(state_->settings_lock);
  state_->settings = std::move(config);
}

std::optional<VireonConfig> VireonTool::config() const {
  std::shared_lock lock(state_->settings_lock);
  return state_->settings;
}

std::optional<ConnectionIdentity> VireonTool::identity() const {
  std::shared_lock lock(state_->identity_lock);
  return state_->identity;
}

void VireonTool::set_db_backend(std::shared_ptr<const DbBackend> backend) const {
  // Waits for connector calls in progress, because `run_connector` holds this lock shared until
  // the backend has answered.
  std::unique_lock lock(state_->backend_lock);
  state_->backend = std::move(backend);
}

void VireonTool::set_write_access(bool allowed) const {
  state_->write_access.exchange(allowed);
  spdlog::info("[VIREON] write access {}",
               allowed ? "ENABLED (write credential present)" : "disabled (read-only \u2014 no write credential)");
}

bool VireonTool::write_access() const {
  return state_->write_access.load();
}

AppResult<engine::ToolResult> VireonTool::execute(std::string_view operation, Json input) const {
  return run(operation, std::move(input), std::nullopt);
}

AppResult<engine::ToolResult> VireonTool::execute_approved(std::string_view operation, Json input,
                                                           engine::WriteExpectation approval) const {
  return run(operation, std::move(input), std::move(approval));
}

AppResult<engine::ToolResult> VireonTool::run(std::string_view operation, Json input,
                                              const std::optional<engine::WriteExpectation>& approval) const {
  // The input is serialised only when the line will be logged, which spares large form inputs the
  // cost.
  if (spdlog::should_log(spdlog::level::info)) {
    const std::string input_text = to_json_text(input);
    spdlog::info("Vireon executing: {} (input fingerprint {}){}", operation, fnv1a64_hex(input_text),
                 LoggableContent(input_text));
  }
  if (one_of(kConnectorOperations, operation)) return run_connector(operation, std::move(input), approval);
  if (operation == "get_knowledge") return knowledge_answer(input);
  if (operation == "get_decision_tree") return decision_tree_answer(input);
  if (one_of(kCloudOperations, operation)) {
    // Calling an empty std::function would throw; a tool built without the cloud part answers with
    // a configuration error instead.
    if (!parts_.cloud) return fail(AppError::config("vireon discoveries are not available in this program"));
    return parts_.cloud(operation, input);
  }
  return fail(AppError::validation(fmt::format("Unknown operation: {}", operation)));
}

AppResult<engine::ToolResult> VireonTool::run_connector(std::string_view operation, Json input,
                                                        const std::optional<engine::WriteExpectation>& approval) const {
  // "query" becomes "vireon_query". The write check compares whole connector names, so it needs
  // the prefixed form.
  const std::string connector_tool = fmt::format("vireon_{}", operation);
  const bool writing = is_writing_operation(connector_tool);
  // Comes before the plan lookup and the backend, and applies to approved calls as well: an
  // approval does not replace write access.
  if (writing && !state_->write_access.load()) {
    spdlog::warn("[VIREON] refused write operation '{}' \u2014 no write credential", connector_tool);
    return refusal(connector_tool +
                   " requires write access. No write credential is configured, so this connection is read-only. Add "
                   "one in Settings to enable imports.");
  }
  if (connector_tool == "vireon_forms_plan" || connector_tool == "vireon_forms_import") {
    const auto given = input.is_object() && input.contains("plan_id") && input["plan_id"].is_string()
                           ? input["plan_id"].get<std::string>()
                           : std::string();
    // An id of blanks only trims to empty and so falls back to the approved plan below, just like
    // a missing or non-string id.
    std::string plan_id(trim_unicode(given));
    // The functions are copied under the lock and called after its release, so a slow lookup does
    // not hold up `set_form_plans`.
    const FormPlans plans = [this] {
      std::shared_lock lock(state_->plans_lock);
      return state_->plans;
    }();
    if (plan_id.empty() && plans.approved) plan_id = plans.approved().value_or("");
    const std::optional<Json> plan = plans.get ? plans.get(plan_id) : std::nullopt;
    // Returning before the backend is reached is what makes "nothing was written" true for this
    // call.
    if (!plan) {
      spdlog::warn("[FORMS] refused {}: plan '{}' is not held", connector_tool, escaped_text(plan_id));
      return refusal(
          fmt::format("That form plan is no longer available (plan_id '{}'). Parse the PDF again and ask "
                      "once more \u2014 nothing was written.",
                      plan_id));
    }
    input = forms_call_input(*plan, input, plan_id);
  }

  // Held until the function returns, backend call included. Being shared, it lets several
  // operations run side by side.
  std::shared_lock lock(state_->backend_lock);
  if (!state_->backend) {
    return fail(
        AppError::config("vireon database access requires the sidecar connector, which is not running (is "
                         "vireon configured and enabled in Settings?)"));
  }
  // An approval on a reading operation is dropped here, and a write without one takes the plain
  // route, where its answer is not examined for a rehearsal.
  if (!writing || !approval) return state_->backend->execute(connector_tool, std::move(input));

  auto answer = TRY(state_->backend->execute_approved(connector_tool, std::move(input), approval));
  if (still_a_rehearsal(answer)) {
    spdlog::warn("[VIREON] approved {} came back as a rehearsal; reported as not written", connector_tool);
    // Without this the rehearsal's own "ok": true would read as a completed import. The report is
    // kept in the text so the reason stays visible.
    return refusal(
        fmt::format("{} was approved but not written: the connector only rehearsed it and rolled it "
                    "back, so nothing was written to the practice database. Its report:\n{}",
                    connector_tool, answer.content));
  }
  return answer;
}

AppResult<engine::HealthStatus> VireonTool::health_check() const {
  {
    std::shared_lock lock(state_->settings_lock);
    if (!state_->settings) {
      return engine::HealthStatus::needs_configuration({"host", "database", "username", "password"});
    }
  }
  // Lasts through the bounded wait below, so replacing the backend can be delayed by up to
  // `health_timeout`. The settings lock has been released by then.
  std::shared_lock lock(state_->backend_lock);
  if (!state_->backend) return engine::HealthStatus::disconnected("vireon sidecar backend is not wired");

  // The test runs on a thread of its own so that its wait can be bounded; a test that outlives the bound
  // is abandoned, its answer dropped, the backend kept alive by the thread's own handle.
  auto [sender, receiver] = make_one_shot<AppResult<engine::ToolResult>>();
  std::thread([backend = state_->backend, sender = std::move(sender)]() mutable {
    sender.send(backend->execute("vireon_test_connection", Json::object()));
  }).detach();
  auto outcome = receiver.receive_for(parts_.health_timeout);
  // The outcome is nested: empty means no answer within the bound, then comes the call's own
  // error, and after that the `ok` inside the answer's content.
  if (!outcome) return engine::HealthStatus::disconnected("connection test timed out");
  if (!*outcome) return engine::HealthStatus::disconnected(outcome->error().message());

  const std::string& content = (*outcome)->content;
  // Content that does not parse becomes null, fails both object checks and is reported as raw text
  // in the last line. {"ok": false, "error": "x"} gives disconnected with "x".
  const Json answer = parse_json(content).value_or(Json(nullptr));
  if (answer.is_object() && answer.contains("ok") && answer["ok"] == true) return engine::HealthStatus::connected();
  if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
    return engine::HealthStatus::disconnected(answer["error"].get<std::string>());
  }
  return engine::HealthStatus::disconnected(content);
}

} // namespace corvella::vireon
