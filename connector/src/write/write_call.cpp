#include "write/write_call.hpp"

#include <mutex>

#include "security/practice_identity.hpp"

namespace corvella::connector {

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
  if (auto connected = ensure_connected(slot, config); !connected) {
    return WriteOutput::from_error(std::move(connected).error().message);
  }
  VireonConnection& connection = *slot.connection;
  if (auto allowed = guard_commit(approval.commit, approval.expect, identity_sources(connection)); !allowed) {
    return WriteOutput::from_error(allowed.error().text());
  }
  auto report = body(connection, !approval.commit);
  if (!report) return WriteOutput::from_error(std::move(report).error().message);
  return WriteOutput::from_report(*report);
}

} // namespace corvella::connector
