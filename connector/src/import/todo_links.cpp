/*
 * Turns pairs of names into chain entries inside the transaction that run_import supplies. For
 * each pair the work looks up both idents, skips a link that exists, and otherwise inserts the
 * entry and its junction row. An unknown name is noted in the report and the loop goes on, whereas
 * a failed statement aborts the whole batch. Later pairs see the rows of earlier ones, so the
 * input order decides the positions.
 */
#include "import/todo_links.hpp"

#include <spdlog/spdlog.h>

#include "import/import_frame.hpp"
#include "write/schema_check.hpp"
#include "write/statements.hpp"

namespace corvella::connector {

namespace {

// The first row's ident, or nothing when no row came back.
Result<std::optional<std::int64_t>, WriteError> first_ident(VireonConnection& connection, ImportResult& report,
                                                            std::string_view sql, const std::string& key) {
  auto rows = TRY(query_recorded(connection, report.statements, sql, {PgParam::of_text(key)}));
  // An empty optional means the name is unknown, which the caller reports per link; an error means
  // the query or the reading of its value failed and ends the import.
  if (rows.rows.empty()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{TRY(read_int64(rows, 0, 0))};
}

} // namespace

Result<bool, QueryError> check_todo_link_exists_v2(VireonConnection& connection,
                                                   std::vector<PlannedStatement>& statements,
                                                   std::int64_t terminart_ident, std::int64_t todovorlage_ident) {
  auto rows = TRY(query_recorded(connection, statements, kTodoLinkExistsSql,
                                 {PgParam::of_int64(terminart_ident), PgParam::of_int64(todovorlage_ident)}));
  return !rows.rows.empty();
}

Result<ImportResult, WriteError> import_todo_links(VireonConnection& connection, const std::vector<TodoLink>& links,
                                                   bool dry_run) {
  ImportSpec spec;
  spec.operation = "todo_link";
  // EXCLUSIVE mode keeps other sessions from writing to both tables but still lets them read. The
  // MAX-based position and ident below rely on it: without the lock two imports could pick the
  // same numbers.
  spec.lock_sql = "LOCK TABLE todoketteneintrag, terminart_todoketteneintrag IN EXCLUSIVE MODE";
  spec.noun = "todo links";
  spec.before_lock = [](VireonConnection& conn) -> Result<void, WriteError> {
    // Runs before the lock because LOCK TABLE on a missing table would fail first, without the
    // list of tables this message offers.
    for (const char* table : {"todoketteneintrag", "terminart_todoketteneintrag"}) {
      if (!TRY(table_exists(conn, table))) {
        return fail(
            WriteError("SCHEMA ERROR: Table '" + std::string(table) +
                       "' does not exist! Available todo-related tables: " + TRY(list_public_tables(conn, true))));
      }
    }
    return {};
  };
  // Capturing links by reference is fine because run_import calls the work before this function
  // returns.
  spec.work = [&](VireonConnection& conn, ImportResult& report) -> Result<void, WriteError> {
    for (const auto& link : links) {
      const std::string text = link.terminart_kuerzel + " -> " + link.todovorlage_kuerzel;
      auto terminart =
          TRY(first_ident(conn, report, "SELECT ident FROM terminart WHERE UPPER(kuerzel) = UPPER($1) AND typ = 0",
                          link.terminart_kuerzel));
      if (!terminart) {
        report.errors.push_back("Terminart '" + link.terminart_kuerzel + "' not found (typ=0)");
        continue;
      }
      auto vorlage = TRY(first_ident(conn, report, "SELECT ident FROM todovorlage WHERE UPPER(name) = UPPER($1)",
                                     link.todovorlage_kuerzel));
      if (!vorlage) {
        report.errors.push_back("ToDo Vorlage '" + link.todovorlage_kuerzel + "' not found");
        continue;
      }
      // Also catches a pair listed twice in the same call: the second one finds the row just
      // inserted and counts as skipped.
      if (TRY(check_todo_link_exists_v2(conn, report.statements, *terminart, *vorlage))) {
        ++report.skipped;
        report.skipped_items.push_back(text);
        continue;
      }
      // The new entry goes to the end of this appointment type's chain: positions 1, 2 and 3 give
      // 4, an empty chain gives 1. Entries marked removed count too, so their positions are not
      // reused while they hold the maximum.
      auto position_rows = TRY(query_recorded(
          conn, report.statements,
          "SELECT COALESCE(MAX(tke.listenposition), 0) + 1 FROM todoketteneintrag tke JOIN "
          "terminart_todoketteneintrag ttk ON tke.ident = ttk.todoketteneintrag_ident WHERE ttk.terminart_ident = $1",
          {PgParam::of_int64(*terminart)}));
      if (position_rows.rows.empty()) return fail(WriteError("Failed to get next position for todo chain"));
      const std::int32_t position = TRY(read_int32(position_rows, 0, 0));
      // Idents are numbered across the whole table, not per chain: a highest ident of 41 gives 42.
      // It is read afresh for each link, so it includes the entry inserted just before.
      auto ident_rows = TRY(
          query_recorded(conn, report.statements, "SELECT (COALESCE(MAX(ident), 0) + 1)::int8 FROM todoketteneintrag"));
      if (ident_rows.rows.empty()) return fail(WriteError("Failed to get next ident from todoketteneintrag"));
      const std::int64_t entry = TRY(read_int64(ident_rows, 0, 0));

      // The entry is inserted before the junction row, which refers to it by ident.
      auto chained = execute_recorded(
          conn, report.statements,
          "INSERT INTO todoketteneintrag (ident, listenposition, removed, todovorlage_ident) VALUES ($1, $2, $3, $4)",
          {PgParam::of_int64(entry), PgParam::of_int32(position), PgParam::of_bool(false),
           PgParam::of_int64(*vorlage)});
      if (!chained) {
        return fail(WriteError("Failed to create chain entry for " + text + ": " + chained.error().message +
                               " (batch aborted, nothing committed)"));
      }
      spdlog::info("Created todoketteneintrag ident={} for todovorlage={}", entry, *vorlage);
      auto joined = execute_recorded(
          conn, report.statements,
          "INSERT INTO terminart_todoketteneintrag (terminart_ident, todoketteneintrag_ident) VALUES ($1, $2)",
          {PgParam::of_int64(*terminart), PgParam::of_int64(entry)});
      if (!joined) {
        return fail(WriteError("Failed to create junction " + text + ": " + joined.error().message +
                               " (batch aborted, nothing committed)"));
      }
      // Counted only after both inserts. A dry run reports the same items, although its rows are
      // rolled back afterwards.
      ++report.created;
      report.created_items.push_back(CreatedItem{text, entry});
      spdlog::info("Linked terminart {} to chain entry {}", *terminart, entry);
    }
    return {};
  };
  return run_import(connection, spec, dry_run);
}

} // namespace corvella::connector
