#pragma once

// The tool contract: what every tool group the chat model can call implements, and the records that
// pass through it (the result of an operation, a tool's health, a tool as the status page lists it).
//
// A tool group names itself, lists its operations (ToolDefinition, whose names are the group's name, an
// underscore and the operation), runs an operation on a JSON input and reports its health. Tools are
// shared between turns through std::shared_ptr and called from several worker threads at once, so
// every operation is const and each tool guards its own state. The operations block their caller (a
// turn's worker) until they are done, as the model backends do.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/app_error.hpp"
#include "model/ai_model.hpp" // ToolDefinition
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::engine {

// What an operation answers. `data`, when present, is what the model is given instead of `content`.
struct ToolResult {
  bool success = false;
  std::string content;
  std::optional<Json> data;

  // success true, the content, no data.
  static ToolResult succeeded(std::string content);

  static constexpr auto json_fields() {
    using R = ToolResult;
    return record::describe<R>("ToolResult", Wording::Named, record::required("success", &R::success),
                               record::required("content", &R::content), record::nullable("data", &R::data));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const ToolResult&) const = default;
};

// A tool's health, tagged by "status": connected, disconnected with a reason, or needs configuration
// with the settings that are missing.
struct HealthStatus {
  struct Connected {
    bool operator==(const Connected&) const = default;
  };
  struct Disconnected {
    std::string reason;
    bool operator==(const Disconnected&) const = default;
  };
  struct NeedsConfiguration {
    std::vector<std::string> missing;
    bool operator==(const NeedsConfiguration&) const = default;
  };
  std::variant<Connected, Disconnected, NeedsConfiguration> state;

  static HealthStatus connected() { return {Connected{}}; }
  static HealthStatus disconnected(std::string reason) { return {Disconnected{std::move(reason)}}; }
  static HealthStatus needs_configuration(std::vector<std::string> missing) {
    return {NeedsConfiguration{std::move(missing)}};
  }

  static Result<HealthStatus, JsonError> read(const Json& value);
  OrderedJson to_json() const;
  bool operator==(const HealthStatus&) const = default;
};

// One tool group as the status page shows it: keys "name", "description", "status", "operations".
struct ToolStatus {
  std::string name;
  std::string description;
  HealthStatus status;
  std::vector<std::string> operations;

  static constexpr auto json_fields() {
    using R = ToolStatus;
    return record::describe<R>("ToolStatus", Wording::Named, record::required("name", &R::name),
                               record::required("description", &R::description), record::required("status", &R::status),
                               record::required("operations", &R::operations));
  }
  static Result<ToolStatus, JsonError> read(const Json& value) { return record::read<ToolStatus>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const ToolStatus&) const = default;
};

// The practice a person approved a write for, as the approval card showed it. The approved repeat of a
// write hands it to the tool, which must pass it on to the connector so that the connector commits only
// on that practice; nothing else ever asks for a commit.
struct WriteExpectation {
  std::string kundennummer;
  std::string host;
  std::string database;

  // The form the connector's `expect` member takes.
  static constexpr auto json_fields() {
    using R = WriteExpectation;
    return record::describe<R>("WriteExpectation", Wording::Named, record::required("kundennummer", &R::kundennummer),
                               record::required("host", &R::host), record::required("database", &R::database));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const WriteExpectation&) const = default;
};

class Tool {
 public:
  virtual ~Tool() = default;

  // The group's name; also the prefix (with an underscore) of every operation name it offers.
  virtual std::string name() const = 0;
  // One sentence on the group.
  virtual std::string description() const = 0;
  // The operations offered to the model, computed afresh on each call.
  virtual std::vector<ToolDefinition> get_definitions() const = 0;
  // Runs `operation` (the model's name less the group's name and the underscore) on `input`.
  virtual AppResult<ToolResult> execute(std::string_view operation, Json input) const = 0;
  // The repeat of an operation a person approved. A tool without writes keeps this body, which runs
  // `execute` and leaves the approval unread; a tool that writes replaces it and passes the approval on.
  virtual AppResult<ToolResult> execute_approved(std::string_view operation, Json input,
                                                 WriteExpectation approval) const;
  // An operation called from the chat session `session_id`. This body runs `execute` and leaves the
  // session unread; a tool that works on a chat's own files replaces it.
  virtual AppResult<ToolResult> execute_in_chat(std::string_view operation, Json input, std::string session_id) const;
  virtual AppResult<HealthStatus> health_check() const = 0;
};

} // namespace corvella::engine
