#pragma once

// Links between appointment types and to-do templates: a new entry at the end of the appointment
// type's to-do chain (todoketteneintrag) and its junction row (terminart_todoketteneintrag).

#include <string>
#include <vector>

#include "db/connection.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "write/write_error.hpp"
#include "write/write_output.hpp"

namespace corvella::connector {

struct TodoLink {
  // Matched without regard to case, and only against appointment types with typ = 0.
  std::string terminart_kuerzel;
  std::string todovorlage_kuerzel; // matched against the template's name
  // The read function below works from this description, so a new field has to be listed here as
  // well.
  static constexpr auto json_fields() {
    using R = TodoLink;
    return record::describe<R>("TodoLink", Wording::Named, record::required("terminart_kuerzel", &R::terminart_kuerzel),
                               record::required("todovorlage_kuerzel", &R::todovorlage_kuerzel))
        .or_array(Arity::AtMost);
  }
  static Result<TodoLink, JsonError> read(const Json& value) { return record::read<TodoLink>(value); }
};

// Entries marked removed do not match, so a link that was removed earlier can be created again.
inline constexpr std::string_view kTodoLinkExistsSql =
    "SELECT 1 FROM terminart_todoketteneintrag ttk\n"
    "             JOIN todoketteneintrag tke ON ttk.todoketteneintrag_ident = tke.ident\n"
    "             WHERE ttk.terminart_ident = $1\n"
    "               AND tke.todovorlage_ident = $2\n"
    "               AND tke.removed = false";

Result<bool, QueryError> check_todo_link_exists_v2(VireonConnection& connection,
                                                   std::vector<PlannedStatement>& statements,
                                                   std::int64_t terminart_ident, std::int64_t todovorlage_ident);

// A successful result can still carry unknown names in its errors list, so callers should look
// there too.
Result<ImportResult, WriteError> import_todo_links(VireonConnection& connection, const std::vector<TodoLink>& links,
                                                   bool dry_run);

} // namespace corvella::connector
