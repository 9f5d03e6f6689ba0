/*
 * Defines the item records that callers pass in, the fixed SQL and text colour for terminart rows,
 * and the entry points that import a list of each record. A record describes its JSON fields once
 * in json_fields, and its read function uses that description. Faults in single items are listed
 * inside a successful ImportResult, while a WriteError means the import as a whole failed.
 */
#pragma once

// The three configuration imports that create rows from lists: appointment types and resources (both
// rows of terminart, typ 0 and 1) and to-do templates (todovorlage).

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "write/write_error.hpp"
#include "write/write_output.hpp"

namespace corvella::connector {

// One appointment type. The Kürzel is stored upper-cased and may have at most 10 characters in
// that form.
struct Terminart {
  std::string kuerzel;
  std::string bezeichnung;
  // Fills both length columns of the row, laenge and laengebeiautosuche.
  std::int32_t dauer = 0;
  std::string farbe;
  static constexpr auto json_fields() {
    using R = Terminart;
    // An item may also arrive as an array of its values, so the order listed here is part of the
    // input format; reordering the fields would change what such arrays mean.
    return record::describe<R>("Terminart", Wording::Named, record::required("kuerzel", &R::kuerzel),
                               record::required("bezeichnung", &R::bezeichnung), record::required("dauer", &R::dauer),
                               record::required("farbe", &R::farbe))
        .or_array(Arity::AtMost);
  }
  static Result<Terminart, JsonError> read(const Json& value) { return record::read<Terminart>(value); }
};

// One resource. It has the same key rules as an appointment type but no duration, so its array
// form has farbe in third place, not fourth.
struct Ressource {
  std::string kuerzel;
  std::string bezeichnung;
  std::string farbe;
  static constexpr auto json_fields() {
    using R = Ressource;
    return record::describe<R>("Ressource", Wording::Named, record::required("kuerzel", &R::kuerzel),
                               record::required("bezeichnung", &R::bezeichnung), record::required("farbe", &R::farbe))
        .or_array(Arity::AtMost);
  }
  static Result<Ressource, JsonError> read(const Json& value) { return record::read<Ressource>(value); }
};

// One to-do template, identified by its name alone. An empty name is reported as an item error.
struct TodoVorlage {
  std::string name;
  std::string farbe;
  static constexpr auto json_fields() {
    using R = TodoVorlage;
    return record::describe<R>("TodoVorlage", Wording::Named, record::required("name", &R::name),
                               record::required("farbe", &R::farbe))
        .or_array(Arity::AtMost);
  }
  static Result<TodoVorlage, JsonError> read(const Json& value) { return record::read<TodoVorlage>(value); }
};

// The importer binds 14 values by position, so a column added or moved here needs the same change
// in its parameter list.
inline constexpr std::string_view kTerminartInsert =
    "INSERT INTO terminart (\n"
    "            ident, kuerzel, bezeichnung, farbe, farbeschrift,\n"
    "            typ, infotermin, laenge, laengebeiautosuche,\n"
    "            visible, fixelaenge, gerastert, onlinesprechstunde, tsvgkontaktart\n"
    "        ) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)";
// Bound to farbeschrift for every imported row, whatever the item's own colour is.
inline constexpr std::string_view kBlackText = "0.000000#0.000000#0.000000#1.000000";

Result<ImportResult, WriteError> import_terminarten(VireonConnection& connection, const std::vector<Terminart>& items,
                                                    bool dry_run);
Result<ImportResult, WriteError> import_ressourcen(VireonConnection& connection, const std::vector<Ressource>& items,
                                                   bool dry_run);
Result<ImportResult, WriteError> import_todovorlagen(VireonConnection& connection,
                                                     const std::vector<TodoVorlage>& items, bool dry_run);

} // namespace corvella::connector
