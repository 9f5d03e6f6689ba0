/*
 * Turns the text of a tool result into a write proposal, or into nothing. The text passes through
 * connector_report, which parses it and unwraps the envelope, then through the strict record
 * reader; write_proposal_of puts a check of the operation name in front.
 */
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

} // namespace

std::optional<Json> connector_report(std::string_view content) {
  auto parsed = parse_json(content);
  if (!parsed) return std::nullopt;
  Json report = std::move(parsed).value();
  // The connector's write envelope {ok, error, result} carries its report as JSON text in "result".
  if (report.is_object()) {
    // An object whose "result" is absent or not a string is kept as the report itself. Only one
    // level is unwrapped.
    if (auto it = report.find("result"); it != report.end() && it->is_string()) {
      auto inner = parse_json(it->get_ref<const std::string&>());
      if (!inner) return std::nullopt;
      // This assignment replaces the object that the iterator points into, so the iterator must
      // not be used afterwards.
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
  // A report such as {"statements": []} reads without error but plans nothing, so it yields no
  // proposal.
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
