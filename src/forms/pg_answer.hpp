#pragma once

// Waiting for the answer of a query sent on a libpq session without blocking past a deadline, shared
// by the forms workflow's short sessions to the practice database.

#include <libpq-fe.h>

#include <memory>

#include "pg/connect.hpp"

namespace corvella::forms {

using PgResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Every result of what was just sent: the last one, or null when one of them failed, the session broke
// or `deadline` passed first. Each PQgetResult is called only once libpq holds a whole result, so no
// call blocks past the deadline.
PgResultPtr collect_answer(pg_conn* session, pg::Clock::time_point deadline);

} // namespace corvella::forms
