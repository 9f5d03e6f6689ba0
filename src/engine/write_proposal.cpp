#include "engine/write_proposal.hpp"

#include <algorithm>
#include <array>

namespace corvella::engine {

namespace {

// The connector's write tools, as the model names them.
constexpr std::array<std::string_view, 6> kWriteOperations = {
    "vireon_import_terminarten",  "vireon_import_ressourcen", "vireon_import_todo_links",
    "vireon_import_todovorlagen", "vireon_invalidate_cache",  "vireon_forms_import",
};

// A member that may be left out but, when given, must have the right type (null included).
template <typename T>
Result<T, JsonError> present_or(const RecordReader& r, std::string_view key, T fallback) {
  auto value = TRY(r.if_present<T>(key));
  return value ? std::move(*value) : std::move(fallback);
}

} // namespace

Result<WriteTarget, JsonError> WriteTarget::read(const Json& value) {
  const auto r = TRY(RecordReader::object_or_array(value, "struct WriteTarget",
                                                   {"host", "port", "database", "username", "kundennummer"},
                                                   Wording::Serde, Arity::ExactNamingRecord));
  WriteTarget out;
  out.host = TRY(r.required<std::string>("host"));
  out.port = TRY(r.required<std::uint16_t>("port"));
  out.database = TRY(r.required<std::string>("database"));
  out.username = TRY(r.required<std::string>("username"));
  out.kundennummer = TRY(r.required<std::string>("kundennummer"));
  return out;
}

OrderedJson WriteTarget::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["host"] = host;
  out["port"] = port;
  out["database"] = database;
  out["username"] = username;
  out["kundennummer"] = kundennummer;
  return out;
}

Result<PlannedStatement, JsonError> PlannedStatement::read(const Json& value) {
  auto r = TRY(RecordReader::object(value, "struct PlannedStatement", Wording::Serde));
  PlannedStatement out;
  out.sql = TRY(r.required<std::string>("sql"));
  out.params = TRY(present_or<std::vector<std::string>>(r, "params", {}));
  return out;
}

OrderedJson PlannedStatement::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["sql"] = sql;
  out["params"] = params;
  return out;
}

Result<PlannedChange, JsonError> PlannedChange::read(const Json& value) {
  auto r = TRY(RecordReader::object(value, "struct PlannedChange", Wording::Serde));
  PlannedChange out;
  out.class_name = TRY(r.required<std::string>("class"));
  out.kind = TRY(r.required<std::string>("kind"));
  out.count = TRY(r.required<std::uint64_t>("count"));
  return out;
}

OrderedJson PlannedChange::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["class"] = class_name;
  out["kind"] = kind;
  out["count"] = count;
  return out;
}

Result<WriteProposal, JsonError> WriteProposal::read(const Json& value) {
  auto r = TRY(RecordReader::object(value, "struct WriteProposal", Wording::Serde));
  WriteProposal out;
  out.statements = TRY(r.required<std::vector<PlannedStatement>>("statements"));
  out.created = TRY(present_or<std::uint32_t>(r, "created", 0));
  out.skipped = TRY(present_or<std::uint32_t>(r, "skipped", 0));
  out.errors = TRY(present_or<std::vector<std::string>>(r, "errors", {}));
  out.target = TRY(r.optional<WriteTarget>("target"));
  out.changes = TRY(present_or<std::vector<PlannedChange>>(r, "changes", {}));
  return out;
}

OrderedJson WriteProposal::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["statements"] = OrderedJson::array();
  for (const auto& statement : statements) out["statements"].push_back(statement.to_json());
  out["created"] = created;
  out["skipped"] = skipped;
  out["errors"] = errors;
  out["target"] = target ? target->to_json() : OrderedJson(nullptr);
  out["changes"] = OrderedJson::array();
  for (const auto& change : changes) out["changes"].push_back(change.to_json());
  return out;
}

std::optional<Json> connector_report(std::string_view content) {
  auto parsed = parse_json(content);
  if (!parsed) return std::nullopt;
  Json report = std::move(parsed).value();
  // The connector's write envelope {ok, error, result} carries its report as JSON text in "result".
  if (report.is_object()) {
    if (auto it = report.find("result"); it != report.end() && it->is_string()) {
      auto inner = parse_json(it->get_ref<const std::string&>());
      if (!inner) return std::nullopt;
      report = std::move(inner).value();
    }
  }
  return report;
}

std::optional<WriteProposal> parse_write_proposal(std::string_view content) {
  const auto report = connector_report(content);
  if (!report) return std::nullopt;
  auto proposal = WriteProposal::read(*report);
  if (!proposal) return std::nullopt;
  if (proposal->statements.empty() && proposal->changes.empty()) return std::nullopt;
  return std::move(proposal).value();
}

bool is_practice_write_operation(std::string_view operation_name) {
  return std::find(kWriteOperations.begin(), kWriteOperations.end(), operation_name) != kWriteOperations.end();
}

std::optional<WriteProposal> write_proposal_of(std::string_view operation_name, std::string_view content) {
  if (!is_practice_write_operation(operation_name)) return std::nullopt;
  return parse_write_proposal(content);
}

} // namespace corvella::engine
