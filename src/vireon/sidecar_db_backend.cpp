#include "vireon/sidecar_db_backend.hpp"

#include "util/text.hpp"
#include "vireon/sidecar_start.hpp"

namespace corvella::vireon {
namespace {

bool names_a_practice(const engine::WriteExpectation& expectation) {
  return !trim_unicode(expectation.kundennummer).empty() && !trim_unicode(expectation.host).empty() &&
         !trim_unicode(expectation.database).empty();
}

} // namespace

AppResult<engine::ToolResult> SidecarDbBackend::execute(std::string_view operation, Json params) const {
  TRY(start_vireon_sidecar(sidecar_, person_));
  return sidecar_.call(operation, std::move(params));
}

AppResult<engine::ToolResult> SidecarDbBackend::execute_approved(
    std::string_view operation, Json params, std::optional<engine::WriteExpectation> expectation) const {
  // Checked before anything starts: without the practice the person approved, a commit could land in
  // whichever practice the connector happens to be connected to.
  if (!expectation || !names_a_practice(*expectation)) {
    return fail(AppError::config(
        "an approved write must name the practice it was approved for; nothing was sent to the connector"));
  }
  TRY(start_vireon_sidecar(sidecar_, person_));
  return sidecar_.call_approved(operation, std::move(params), *expectation);
}

} // namespace corvella::vireon
