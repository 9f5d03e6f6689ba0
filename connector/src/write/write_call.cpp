#include "write/write_call.hpp"

#include <mutex>

#include "db/row_value.hpp"

namespace corvella::connector {

namespace {

// The identity the write guard compares: the customer number stored in the practice database and
// the target the settings name now.
IdentitySources session_identity(VireonConnection& connection) {
  return IdentitySources{
      [&connection]() -> Result<std::string, std::string> {
        auto rows = TRY(connection.query(kKundennummerQuery));
        std::vector<std::optional<std::string>> values;
        for (std::size_t i = 0; i < rows.rows.size(); ++i) {
          if (rows.columns.empty() || rows.rows[i].values.empty()) continue;
          const Json value = column_value_to_json(rows.columns[0], rows.rows[i].values[0]);
          // NULL and values that cannot be read as text are passed over.
          if (value.is_string()) values.push_back(value.get<std::string>());
        }
        return kundennummer_from_values(values);
      },
      [] {
        const VireonConfig config = VireonConfig::from_env();
        return WriteTarget{config.host, config.database};
      },
  };
}

} // namespace

Result<WriteApproval, JsonError> read_write_approval(const Json& arguments) {
  WriteApproval approval;
  if (!arguments.is_object()) return approval;
  if (auto commit = arguments.find("commit"); commit != arguments.end() && !commit->is_null()) {
    if (!commit->is_boolean()) {
      return fail(
          JsonError{std::string("commit: invalid type: ") + json_type_name(*commit) + ", expected a boolean", {}});
    }
    approval.commit = commit->get<bool>();
  }
  auto expect = read_expectation_argument(arguments);
  if (!expect) return fail(JsonError{"expect: " + expect.error().message, {}});
  approval.expect = std::move(expect).value();
  return approval;
}

WriteOutput run_write_call(SessionSlot& slot, const VireonConfig& config, const WriteApproval& approval,
                           const WriteBody& body) {
  std::lock_guard hold(slot.lock);
  if (auto connected = ensure_connected(slot, config); !connected) return WriteOutput::from_error(connected.error());
  VireonConnection& connection = *slot.connection;
  if (auto allowed = guard_commit(approval.commit, approval.expect, session_identity(connection)); !allowed) {
    return WriteOutput::from_error(allowed.error());
  }
  auto report = body(connection, !approval.commit);
  if (!report) return WriteOutput::from_error(report.error());
  return WriteOutput::from_report(*report);
}

} // namespace corvella::connector
