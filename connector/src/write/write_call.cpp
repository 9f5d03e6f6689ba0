#include "write/write_call.hpp"

#include <mutex>

#include "security/practice_identity.hpp"

namespace corvella::connector {

Result<WriteApproval, JsonError> read_write_approval(const Json& arguments) {
  // Arguments that are no object carry no approval; the tool's own reader answers for them.
  if (!arguments.is_object()) return WriteApproval{};
  // The same members, in the same words, as the form import tool's commit and expect.
  const auto r = TRY(RecordReader::object(arguments, "struct arguments", Wording::Serde));
  WriteApproval approval;
  approval.commit = TRY(r.or_default<bool>("commit", false));
  approval.expect = TRY(read_expectation_argument(arguments));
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
