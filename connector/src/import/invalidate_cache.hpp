#pragma once

// Moves the two version stamps of serverstatus one minute forward so every practice client reloads
// its caches; rehearsed (rolled back) unless the call is an approved commit.

#include <optional>
#include <string>

#include "db/connection.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "write/write_error.hpp"
#include "write/write_output.hpp"

namespace corvella::connector {

inline constexpr std::string_view kServerstatusSelect = "SELECT schemaversion, dataversion FROM serverstatus LIMIT 1";
inline constexpr std::string_view kServerstatusUpdate =
    "UPDATE serverstatus SET schemaversion = schemaversion + INTERVAL '1 minute', dataversion = dataversion + "
    "INTERVAL '1 minute'";

// The report, keys in field order.
Result<OrderedJson, WriteError> invalidate_cache(VireonConnection& connection, bool commit);

// A timestamp column value as "YYYY-MM-DD HH:MM:SS[.fff|.ffffff]", or "unknown".
std::string version_text(const PgColumn& column, const std::optional<std::string>& value);

} // namespace corvella::connector
