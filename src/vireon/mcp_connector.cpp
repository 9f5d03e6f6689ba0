/*
 * Runs the connector child through an MCP client and turns its answers into tool results.
 * `connect` spawns the child, shakes hands and lists the tools before it builds the object, so an
 * instance begins with a working session and a tool list that stays fixed. `execute` and
 * `execute_approved` clean the arguments the same way and meet in `call`, which records a time-out
 * for `needs_replacing` and lets `write_outcome` judge the answered text. `shutdown` comes last,
 * because the other session methods use the client it gives up.
 */
#include "vireon/mcp_connector.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace corvella::vireon {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoReason = "the operation reported failure without naming a reason";

// The blanks inside the note are part of the text the model has always been given.
constexpr std::string_view kNoteHead = " [Connected to host ";
constexpr std::string_view kNoteTail =
    ". This is the connection this tool uses \u2014                      it is the authoritative answer to "
    "\"which server/IP/database?\". Never                      infer it, and never conclude \"localhost\": the "
    "database cannot report                      it (inet_server_addr() is NULL here).]";

// The first of several variables with the same name wins. The pointer leads into `environment` and
// holds only while that vector is unchanged.
const std::string* first_named(const std::vector<connections::EnvVariable>& environment, std::string_view name) {
  for (const auto& variable : environment) {
    if (variable.name == name) return &variable.value;
  }
  return nullptr;
}

// tools/list once, without following a next-page cursor: the connector lists every tool in one answer.
Result<std::vector<mcp::ToolEntry>, mcp::McpError> list_once(mcp::Client& client, std::chrono::milliseconds limit) {
  Json answer = TRY(client.request("tools/list", Json::object(), limit));
  auto protocol = [](std::string message) {
    return mcp::McpError{mcp::McpError::Kind::Protocol, std::move(message), {}};
  };
  if (!answer.is_object()) return fail(protocol("the tools/list answer is not an object"));
  auto list = answer.find("tools");
  if (list == answer.end() || !list->is_array()) return fail(protocol("the tools/list answer has no tools"));
  std::vector<mcp::ToolEntry> tools;
  // One malformed entry fails the whole listing, and with it `connect`, rather than leaving a tool
  // out unnoticed.
  for (const auto& item : *list) tools.push_back(TRY(mcp::ToolEntry::from_json(item)));
  return tools;
}

} // namespace

// The host is required and the database optional: host "db1" with database "main" begins "
// [Connected to host db1, database main. This is the connection". The leading blank separates the
// note from the description it is appended to.
std::optional<std::string> connection_note(const std::vector<connections::EnvVariable>& environment) {
  const std::string* host = first_named(environment, "VIREON_HOST");
  if (host == nullptr) return std::nullopt;
  std::string note(kNoteHead);
  note += *host;
  if (const std::string* database = first_named(environment, "VIREON_DATABASE"); database != nullptr) {
    note += ", database ";
    note += *database;
  }
  note += kNoteTail;
  return note;
}

// Only top-level keys are removed; a "commit" nested in another value stays. Arguments that are
// not an object are left as they are.
std::vector<std::string> strip_app_injected(Json& arguments) {
  std::vector<std::string> removed;
  if (!arguments.is_object()) return removed;
  for (std::string_view key : {kCommitKey, kExpectKey}) {
    if (arguments.erase(std::string(key)) > 0) removed.emplace_back(key);
  }
  return removed;
}

// The error flag is judged first and keeps the text whole. Otherwise {"ok":false,"error":"locked"}
// becomes a failure reading "locked", while plain text, an object without "ok" and {"ok":"false"}
// count as success, since only a boolean false marks a failure.
engine::ToolResult write_outcome(const std::string& text, bool is_error) {
  if (is_error) return engine::ToolResult{false, text, std::nullopt};
  auto parsed = parse_json(text);
  if (parsed && parsed->is_object()) {
    auto ok = parsed->find("ok");
    if (ok != parsed->end() && ok->is_boolean() && !ok->get<bool>()) {
      auto error = parsed->find("error");
      std::string reason =
          error != parsed->end() && error->is_string() ? error->get<std::string>() : std::string(kNoReason);
      return engine::ToolResult{false, std::move(reason), std::nullopt};
    }
  }
  return engine::ToolResult::succeeded(text);
}

McpConnector::McpConnector(std::string name, std::string description, std::vector<ToolDefinition> definitions,
                           std::unique_ptr<mcp::Client> client, ConnectorLimits limits)
    : name_(std::move(name)),
      description_(std::move(description)),
      definitions_(std::move(definitions)),
      client_(std::move(client)),
      limits_(limits) {}

AppResult<std::unique_ptr<McpConnector>> McpConnector::connect(std::string name, std::string description,
                                                               const std::filesystem::path& program,
                                                               const connections::LaunchEnvironment& environment,
                                                               ConnectorLimits limits) {
  mcp::ChildSpec spec;
  spec.program = program.string();
  // The variables the connector must not inherit are already left out of the applied environment.
  for (auto& variable : environment.applied_to(connections::current_environment())) {
    spec.environment.emplace_back(std::move(variable.name), std::move(variable.value));
  }
  mcp::ClientOptions options;
  // The connector writes nothing but MCP messages to its output; anything else means it is broken,
  // and waiting on it would only hold the supervisor until the time limit.
  options.strict_output = true;
  auto spawned = mcp::Client::spawn(spec, options);
  if (!spawned) return fail(AppError::internal("failed to spawn MCP sidecar: " + spawned.error().to_string()));
  std::unique_ptr<mcp::Client> client = std::move(*spawned);

  if (auto init = client->initialize(limits.handshake); !init) {
    // No grace period: the session was never established, so there is no work of the child's to
    // wait for.
    client->terminate(0ms);
    return fail(AppError::internal("MCP handshake failed: " + init.error().to_string()));
  }
  auto tools = list_once(*client, limits.handshake);
  if (!tools) {
    client->terminate(0ms);
    return fail(AppError::internal("MCP tools/list failed: " + tools.error().to_string()));
  }

  // Built from the variables set for this launch, not from the merged environment, so a
  // VIREON_HOST merely inherited from this process produces no note.
  const auto note = connection_note(environment.set);
  std::vector<ToolDefinition> definitions;
  definitions.reserve(tools->size());
  for (auto& tool : *tools) {
    std::string text = std::move(tool.description);
    if (note) text += *note;
    definitions.push_back(ToolDefinition{std::move(tool.name), std::move(text), std::move(tool.input_schema)});
  }
  spdlog::info("[MCP] connector '{}' up; {} tool(s) from sidecar", program.string(), definitions.size());
  return std::unique_ptr<McpConnector>(
      new McpConnector(std::move(name), std::move(description), std::move(definitions), std::move(client), limits));
}

namespace {

// Input that is not an object is replaced by an empty one, which also lets `execute_approved` add
// its keys by name afterwards.
Json arguments_from(Json input, std::string_view operation) {
  Json arguments = input.is_object() ? std::move(input) : Json::object();
  for (const auto& key : strip_app_injected(arguments)) {
    spdlog::warn(
        "[mcp] stripped a model-supplied `{}` from '{}' \u2014 the model does not author the message that "
        "executes",
        key, operation);
  }
  return arguments;
}

} // namespace

AppResult<engine::ToolResult> McpConnector::execute(std::string_view operation, Json input) const {
  return call(operation, arguments_from(std::move(input), operation));
}

AppResult<engine::ToolResult> McpConnector::execute_approved(std::string_view operation, Json input,
                                                             engine::WriteExpectation approval) const {
  // The removal has to come before the two keys are added; the other way round it would take out
  // the approval itself. It also means that an "expect" in the model's input cannot stand in for
  // the practice the person approved.
  Json arguments = arguments_from(std::move(input), operation);
  arguments[std::string(kCommitKey)] = true;
  arguments[std::string(kExpectKey)] =
      Json{{"kundennummer", approval.kundennummer}, {"host", approval.host}, {"database", approval.database}};
  return call(operation, std::move(arguments));
}

// Two kinds of failure leave here: an AppError when the exchange itself did not complete, and an
// unsuccessful ToolResult when the connector answered that the operation failed.
AppResult<engine::ToolResult> McpConnector::call(std::string_view tool, Json arguments) const {
  auto answer = client_->call_tool(tool, std::move(arguments), limits_.call);
  if (!answer) {
    // Nothing resets this flag, so one call out of time marks the connector for good. It is
    // mutable because calls are const, and atomic so that it can be read while another thread is
    // in a call.
    if (answer.error().kind == mcp::McpError::Kind::Timeout) timed_out_ = true;
    return fail(AppError::internal(fmt::format("MCP tools/call '{}' failed: {}", tool, answer.error().to_string())));
  }
  return write_outcome(answer->joined_text(), answer->is_error);
}

// Any answer without an error counts as connected; the listed tools are not looked at. A time-out
// here is reported but does not set `timed_out_`, so it does not by itself ask for a replacement.
AppResult<engine::HealthStatus> McpConnector::health_check() const {
  auto listed = client_->request("tools/list", Json::object(), kHealthCheckLimit);
  if (listed) return engine::HealthStatus::connected();
  if (listed.error().kind == mcp::McpError::Kind::Timeout) {
    return engine::HealthStatus::disconnected(
        fmt::format("health check timed out after {}s", kHealthCheckLimit.count()));
  }
  return engine::HealthStatus::disconnected(listed.error().to_string());
}

bool McpConnector::needs_replacing() const {
  return timed_out_ || !client_->is_connected() || client_->child_exit().has_value();
}

// A second call finds no client and does nothing. After the first, `call`, `health_check` and
// `needs_replacing` must not be used, as they reach through `client_` without testing it.
void McpConnector::shutdown(std::chrono::milliseconds grace) {
  if (!client_) return;
  client_->terminate(grace);
  client_.reset();
}

} // namespace corvella::vireon
