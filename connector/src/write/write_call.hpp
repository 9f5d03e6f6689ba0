#pragma once

// The frame of every write tool call: hold the session slot for the whole call, make sure the session
// is open, let the write guard decide whether a commit may happen, then run the write with dry_run set
// unless the call is an approved commit. The answer is always a WriteOutput.

#include <functional>
#include <optional>
#include <string>

#include "db/session.hpp"
#include "security/write_guard.hpp"
#include "settings/vireon_config.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "write/write_error.hpp"
#include "write/write_output.hpp"

namespace corvella::connector {

// The approval members every write tool reads besides its own arguments (not shown in its schema).
struct WriteApproval {
  bool commit = false;                    // absent or null: false
  std::optional<WriteExpectation> expect; // absent or null: none
};

// A fault is worded as serde words it: "invalid type: string \"yes\", expected a boolean".
Result<WriteApproval, JsonError> read_write_approval(const Json& arguments);

// The write itself: given the open session and whether to roll back, its report or its failure.
using WriteBody = std::function<Result<OrderedJson, WriteError>(VireonConnection& connection, bool dry_run)>;

WriteOutput run_write_call(SessionSlot& slot, const VireonConfig& config, const WriteApproval& approval,
                           const WriteBody& body);

} // namespace corvella::connector
