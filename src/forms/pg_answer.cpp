/*
 * Alternates waits for socket input with PQgetResult until libpq reports no more results, so an
 * answer that succeeds has been drained completely.
 */
#include "forms/pg_answer.hpp"

namespace corvella::forms {

PgResultPtr collect_answer(pg_conn* session, pg::Clock::time_point deadline) {
  PgResultPtr last(nullptr, &PQclear);
  for (;;) {
    while (PQisBusy(session) == 1) {
      if (pg::wait_socket(session, false, deadline) != pg::Wait::Ready || PQconsumeInput(session) != 1) {
        return PgResultPtr(nullptr, &PQclear);
      }
    }
    PGresult* next = PQgetResult(session);
    if (next == nullptr) return last;
    // Frees the result before it, so only the newest one is held.
    last.reset(next);
    const ExecStatusType status = PQresultStatus(next);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return PgResultPtr(nullptr, &PQclear);
  }
}

} // namespace corvella::forms
