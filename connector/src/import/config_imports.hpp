#pragma once

// The three configuration imports that create rows from lists: appointment types and resources (both
// rows of terminart, typ 0 and 1) and to-do templates (todovorlage).

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "write/write_error.hpp"
#include "write/write_output.hpp"

namespace corvella::connector {

struct Terminart {
  std::string kuerzel;
  std::string bezeichnung;
  std::int32_t dauer = 0;
  std::string farbe;
  static Result<Terminart, JsonError> read(const Json& value);
};

struct Ressource {
  std::string kuerzel;
  std::string bezeichnung;
  std::string farbe;
  static Result<Ressource, JsonError> read(const Json& value);
};

struct TodoVorlage {
  std::string name;
  std::string farbe;
  static Result<TodoVorlage, JsonError> read(const Json& value);
};

inline constexpr std::string_view kTerminartInsert =
    "INSERT INTO terminart (\n"
    "            ident, kuerzel, bezeichnung, farbe, farbeschrift,\n"
    "            typ, infotermin, laenge, laengebeiautosuche,\n"
    "            visible, fixelaenge, gerastert, onlinesprechstunde, tsvgkontaktart\n"
    "        ) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)";
inline constexpr std::string_view kBlackText = "0.000000#0.000000#0.000000#1.000000";

Result<ImportResult, WriteError> import_terminarten(VireonConnection& connection, const std::vector<Terminart>& items,
                                                    bool dry_run);
Result<ImportResult, WriteError> import_ressourcen(VireonConnection& connection, const std::vector<Ressource>& items,
                                                   bool dry_run);
Result<ImportResult, WriteError> import_todovorlagen(VireonConnection& connection,
                                                     const std::vector<TodoVorlage>& items, bool dry_run);

} // namespace corvella::connector
