/*
 * Creates appointment types, resources and to-do templates from lists, skipping entries whose key
 * already exists. Each import fills an ImportSpec with a table lock and a work function and hands
 * it to run_import together with the dry-run flag. The work function loads the existing keys once,
 * then takes the items in order and records each as created, skipped or faulty. A faulty item does
 * not stop the others, but a failed statement ends the whole batch. Appointment types and
 * resources share one implementation, because both are rows of terminart.
 */
#include "import/config_imports.hpp"

#include <set>

#include <spdlog/spdlog.h>

#include "import/import_frame.hpp"
#include "import/key_case.hpp"
#include "write/colour.hpp"
#include "write/statements.hpp"

namespace corvella::connector {

namespace {

// Applies to terminart keys only; the to-do import has no length limit. The error text below
// spells the number out, so both must change together.
constexpr std::size_t kMaxKuerzelLength = 10;

// The existing keys, upper-cased here (not by the server) so that they meet new keys under the same
// case mapping.
Result<std::set<std::string>, WriteError> existing_keys(VireonConnection& connection, ImportResult& report,
                                                        std::string_view sql) {
  auto rows = TRY(query_recorded(connection, report.statements, sql));
  std::set<std::string> keys;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    // A NULL key can match no new item and is left out of the set.
    auto key = TRY(read_text(rows, i, 0));
    if (key) keys.insert(upper_key(*key));
  }
  return keys;
}

// An empty table gives 1, and a highest ident of 41 gives 42. The result is only reliable while
// the table lock is held, since another session could otherwise insert the same ident. The table
// name is joined into the SQL because a name cannot be a bound parameter, so pass only fixed
// names.
Result<std::int64_t, WriteError> next_ident(VireonConnection& connection, ImportResult& report,
                                            std::string_view table) {
  const std::string sql = "SELECT (COALESCE(MAX(ident), 0) + 1)::int8 FROM " + std::string(table);
  auto rows = TRY(query_recorded(connection, report.statements, sql));
  if (rows.rows.empty()) return fail(WriteError("Failed to get next ident from " + std::string(table)));
  return TRY(read_int64(rows, 0, 0));
}

// One terminart row kind: appointment types (typ 0) or resources (typ 1).
struct TerminartKind {
  std::string_view operation;
  // Decides which rows count as duplicates; its first column must be the key.
  std::string_view existing_sql;
  std::string_view noun;
  std::int32_t typ;
  bool infotermin;
};

// Holds references, so the caller's list must stay alive and unchanged until the import has
// returned.
struct TerminartItem {
  const std::string& kuerzel;
  const std::string& bezeichnung;
  std::int32_t dauer;
  const std::string& farbe;
};

// The order of checks decides how an item is reported: length first, then duplicate, then colour.
// An item that already exists therefore counts as skipped even if its colour is invalid.
Result<ImportResult, WriteError> import_terminart_rows(VireonConnection& connection, const TerminartKind& kind,
                                                       const std::vector<TerminartItem>& items, bool dry_run) {
  ImportSpec spec;
  spec.operation = kind.operation;
  // EXCLUSIVE mode blocks other writers but still allows plain reads. It keeps both the key set
  // and the next ident valid until the transaction ends.
  spec.lock_sql = "LOCK TABLE terminart IN EXCLUSIVE MODE";
  spec.noun = kind.noun;
  // Captures locals by reference, which holds because run_import is called below while they are
  // still alive.
  spec.work = [&](VireonConnection& conn, ImportResult& report) -> Result<void, WriteError> {
    auto existing = TRY(existing_keys(conn, report, kind.existing_sql));
    for (const auto& item : items) {
      const std::string key = upper_key(item.kuerzel);
      // The stored key is the upper-cased one, so that is the one whose length counts.
      if (key_length(key) > kMaxKuerzelLength) {
        report.errors.push_back("Kuerzel '" + item.kuerzel + "' is too long (max 10 chars)");
        continue;
      }
      if (existing.count(key) > 0) {
        ++report.skipped;
        report.skipped_items.push_back(item.kuerzel);
        continue;
      }
      auto colour = hex_to_vireon_rgba_with_comma(item.farbe);
      if (!colour) {
        report.errors.push_back("Invalid color for '" + item.kuerzel + "': " + colour.error().message);
        continue;
      }
      // Asked again for each row, so it takes the rows inserted earlier in this batch into
      // account. Doing it after the colour check saves the query for a faulty item.
      const std::int64_t ident = TRY(next_ident(conn, report, "terminart"));
      // The values follow the placeholders of kTerminartInsert one by one. The duration is bound
      // twice, for laenge and for laengebeiautosuche.
      auto inserted = execute_recorded(
          conn, report.statements, kTerminartInsert,
          {PgParam::of_int64(ident), PgParam::of_text(key), PgParam::of_text(item.bezeichnung),
           PgParam::of_text(*colour), PgParam::of_text(std::string(kBlackText)), PgParam::of_int32(kind.typ),
           PgParam::of_bool(kind.infotermin), PgParam::of_int32(item.dauer), PgParam::of_int32(item.dauer),
           PgParam::of_bool(true), PgParam::of_bool(false), PgParam::of_bool(false), PgParam::of_bool(false),
           PgParam::of_int32(0)});
      // Not collected like the item errors above: after a failed statement PostgreSQL rejects
      // further ones in the same transaction, so the remaining items could not be written.
      if (!inserted) {
        return fail(WriteError("Failed to insert '" + item.kuerzel + "': " + inserted.error().message +
                               " (batch aborted, nothing committed)"));
      }
      // A second item with the same key in this call is now an existing key.
      existing.insert(key);
      ++report.created;
      report.created_items.push_back(CreatedItem{item.kuerzel, ident});
    }
    return {};
  };
  return run_import(connection, spec, dry_run);
}

} // namespace

// The keys are read from all terminart rows, so a Kürzel already used by a resource is skipped
// here as well.
Result<ImportResult, WriteError> import_terminarten(VireonConnection& connection, const std::vector<Terminart>& items,
                                                    bool dry_run) {
  std::vector<TerminartItem> rows;
  for (const auto& item : items) rows.push_back({item.kuerzel, item.bezeichnung, item.dauer, item.farbe});
  return import_terminart_rows(connection, {"terminart", "SELECT kuerzel FROM terminart", "terminarten", 0, false},
                               rows, dry_run);
}

// Compares only with rows of typ 1, so an appointment type with the same Kürzel does not block a
// resource. Resources carry no duration, and 0 is stored for both length columns.
Result<ImportResult, WriteError> import_ressourcen(VireonConnection& connection, const std::vector<Ressource>& items,
                                                   bool dry_run) {
  std::vector<TerminartItem> rows;
  for (const auto& item : items) rows.push_back({item.kuerzel, item.bezeichnung, 0, item.farbe});
  return import_terminart_rows(
      connection, {"ressource", "SELECT kuerzel FROM terminart WHERE typ = 1", "ressourcen", 1, true}, rows, dry_run);
}

// Works like the terminart import, but the name is stored as written and upper-cased only for
// comparison. Given "Labor" and then "LABOR", the first is created as "Labor" and the second is
// skipped.
Result<ImportResult, WriteError> import_todovorlagen(VireonConnection& connection,
                                                     const std::vector<TodoVorlage>& items, bool dry_run) {
  ImportSpec spec;
  spec.operation = "todovorlage";
  spec.lock_sql = "LOCK TABLE todovorlage IN EXCLUSIVE MODE";
  spec.noun = "todovorlagen";
  spec.work = [&](VireonConnection& conn, ImportResult& report) -> Result<void, WriteError> {
    auto existing = TRY(existing_keys(conn, report, "SELECT name FROM todovorlage WHERE name IS NOT NULL"));
    for (const auto& item : items) {
      if (item.name.empty()) {
        report.errors.push_back("Name cannot be empty");
        continue;
      }
      const std::string key = upper_key(item.name);
      if (existing.count(key) > 0) {
        ++report.skipped;
        report.skipped_items.push_back(item.name);
        continue;
      }
      // This table takes the colour from a different helper than terminart does, so the two calls
      // are not interchangeable.
      auto colour = hex_to_vireon_rgba(item.farbe);
      if (!colour) {
        report.errors.push_back("Invalid color for '" + item.name + "': " + colour.error().message);
        continue;
      }
      const std::int64_t ident = TRY(next_ident(conn, report, "todovorlage"));
      auto inserted =
          execute_recorded(conn, report.statements,
                           "INSERT INTO todovorlage (ident, name, visible, zeigtanfang, zeigtende, "
                           "zeigtinfo1, colorcurrent) VALUES ($1, $2, true, false, false, false, $3)",
                           {PgParam::of_int64(ident), PgParam::of_text(item.name), PgParam::of_text(*colour)});
      if (!inserted) {
        return fail(WriteError("Failed to insert '" + item.name + "': " + inserted.error().message +
                               " (batch aborted, nothing committed)"));
      }
      // Added only after a successful insert, so an item refused for its colour does not block a
      // later one with the same name.
      existing.insert(key);
      ++report.created;
      report.created_items.push_back(CreatedItem{item.name, ident});
    }
    return {};
  };
  return run_import(connection, spec, dry_run);
}

} // namespace corvella::connector
