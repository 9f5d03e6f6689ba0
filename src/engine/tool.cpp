/*
 * Converts a tool's health to and from JSON and supplies the default bodies of the two special
 * ways to run an operation, both of which fall back to plain `execute`.
 */
#include "engine/tool.hpp"

#include "util/overloaded.hpp"

namespace corvella::engine {

ToolResult ToolResult::succeeded(std::string content) {
  return ToolResult{true, std::move(content), std::nullopt};
}

// TRY returns the first error at once. `reason` and `missing` are required only under their own
// status, so a disconnected record without a reason fails while a connected one needs neither.
Result<HealthStatus, JsonError> HealthStatus::read(const Json& value) {
  auto r = TRY(RecordReader::object(value, "HealthStatus"));
  const auto status = TRY(r.required<std::string>("status"));
  if (status == "connected") return HealthStatus::connected();
  if (status == "disconnected") return HealthStatus::disconnected(TRY(r.required<std::string>("reason")));
  if (status == "needs_configuration") {
    return HealthStatus::needs_configuration(TRY(r.required<std::vector<std::string>>("missing")));
  }
  return fail(r.error("unknown status " + quoted_text(status)));
}

OrderedJson HealthStatus::to_json() const {
  OrderedJson out = OrderedJson::object();
  // The visitor has to handle every alternative of the variant to compile; `read` has no such
  // check, so a new status must be added there by hand.
  std::visit(Overloaded{
                 [&](const Connected&) { out["status"] = "connected"; },
                 [&](const Disconnected& d) {
                   out["status"] = "disconnected";
                   out["reason"] = d.reason;
                 },
                 [&](const NeedsConfiguration& n) {
                   out["status"] = "needs_configuration";
                   out["missing"] = n.missing;
                 },
             },
             state);
  return out;
}

AppResult<ToolResult> Tool::execute_approved(std::string_view operation, Json input, WriteExpectation) const {
  return execute(operation, std::move(input));
}

AppResult<ToolResult> Tool::execute_in_chat(std::string_view operation, Json input, std::string) const {
  return execute(operation, std::move(input));
}

} // namespace corvella::engine
