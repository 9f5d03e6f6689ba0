#pragma once

// The planned write that a person is shown before a practice-database write runs, read out of the
// result of a write operation's rehearsal (the connector rolls the write back and reports what it
// would do).
//
// Reading is strict: a missing "statements" list, or any present member of the wrong type (null
// included, except "target"), makes the whole proposal unreadable. Written back (for the approval
// card) with exactly the six keys of the record, "target" null when there is none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "vireon_change/write_target.hpp"

namespace corvella::engine {

// The database a write names.
using WriteTarget = ::vireon::change::WriteTarget;

// One SQL statement the write would run, with its parameters in order.
struct PlannedStatement {
  std::string sql;
  std::vector<std::string> params;

  static constexpr auto json_fields() {
    using R = PlannedStatement;
    return record::describe<R>("struct PlannedStatement", Wording::Serde, record::required("sql", &R::sql),
                               record::omittable("params", &R::params));
  }
  static Result<PlannedStatement, JsonError> read(const Json& value) { return record::read<PlannedStatement>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const PlannedStatement&) const = default;
};

// One summary line of a write sent as a change block: how many entries of one class and kind it holds.
struct PlannedChange {
  std::string class_name; // "class"
  std::string kind;
  std::uint64_t count = 0;

  static constexpr auto json_fields() {
    using R = PlannedChange;
    return record::describe<R>("struct PlannedChange", Wording::Serde, record::required("class", &R::class_name),
                               record::required("kind", &R::kind), record::required("count", &R::count));
  }
  static Result<PlannedChange, JsonError> read(const Json& value) { return record::read<PlannedChange>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const PlannedChange&) const = default;
};

struct WriteProposal {
  std::vector<PlannedStatement> statements;
  std::uint32_t created = 0;
  std::uint32_t skipped = 0;
  std::vector<std::string> errors;
  std::optional<WriteTarget> target;
  std::vector<PlannedChange> changes;

  static constexpr auto json_fields() {
    using R = WriteProposal;
    return record::describe<R>("struct WriteProposal", Wording::Serde, record::required("statements", &R::statements),
                               record::omittable("created", &R::created), record::omittable("skipped", &R::skipped),
                               record::omittable("errors", &R::errors), record::nullable("target", &R::target),
                               record::omittable("changes", &R::changes));
  }
  static Result<WriteProposal, JsonError> read(const Json& value) { return record::read<WriteProposal>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const WriteProposal&) const = default;
};

// The proposal in a tool result's content: the text as JSON; when that is an object whose "result"
// member is a string (the connector's write envelope), that string as JSON instead. Nothing when a
// text is not JSON, the proposal cannot be read, or it plans neither a statement nor a change.
std::optional<WriteProposal> parse_write_proposal(std::string_view content);

// The connector's report in a tool result's content: the JSON of the content, or, when the content is
// the connector's envelope {ok, error, result}, the JSON text inside its "result". Nothing when either
// is not JSON.
std::optional<Json> connector_report(std::string_view content);

// Whether a model-visible operation name is one of the practice-database tool's write operations,
// the only operations whose results can open a write approval.
bool is_practice_write_operation(std::string_view operation_name);

// parse_write_proposal of the content, for a practice-database write operation only: the result of any
// other operation that happens to look like a proposal opens no approval.
std::optional<WriteProposal> write_proposal_of(std::string_view operation_name, std::string_view content);

} // namespace corvella::engine
