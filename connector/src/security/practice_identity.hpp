#pragma once

// The practice's identity as the write guard reads it before a commit: the customer number stored in
// the practice database, and where the connector's settings point now.

#include <string>

#include "db/connection.hpp"
#include "security/write_guard.hpp"
#include "util/result.hpp"

namespace corvella::connector {

// The customer number from `systemeinstellungelement`, or why it could not be read (none, several, or
// the query's failure).
Result<std::string, KundennummerError> read_kundennummer(VireonConnection& connection);

// The guard's sources for a tool that holds the session lock: the identity read on `connection` and
// the settings read anew from the environment.
IdentitySources identity_sources(VireonConnection& connection);

} // namespace corvella::connector
