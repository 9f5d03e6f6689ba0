/*
 * Supplies the write guard with two callables, one for the customer number and one for the current
 * connection target.
 */
#include "security/practice_identity.hpp"

#include "db/row_value.hpp"

namespace corvella::connector {

Result<std::string, KundennummerError> read_kundennummer(VireonConnection& connection) {
  auto rows = connection.query(kKundennummerQuery);
  if (!rows) return fail(KundennummerError{KundennummerError::Kind::Unreadable, std::move(rows).error().message});
  std::vector<std::optional<std::string>> values;
  // Each row yields one value, empty if it is not a string, so kundennummer_from_values sees how
  // many rows came back.
  for (std::size_t r = 0; r < rows->rows.size(); ++r) {
    const Json value = rows->columns.empty() ? Json(nullptr) : row_value_to_json(*rows, r, 0);
    values.push_back(value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt);
  }
  return kundennummer_from_values(values);
}

IdentitySources identity_sources(VireonConnection& connection) {
  // The lambda holds a reference, so the connection must outlive the returned sources.
  return IdentitySources{[&connection] { return read_kundennummer(connection); },
                         [] {
                           const VireonConfig config = VireonConfig::from_env();
                           return WriteTarget{config.host, config.database};
                         }};
}

} // namespace corvella::connector
