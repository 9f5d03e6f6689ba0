#pragma once

// The practice database a write names: the server, the database and user the write connects as, and the
// practice's Kundennummer. The connector writes it into a write report; the desktop program reads it from
// a write's rehearsal and shows it on the approval card.

#include <cstdint>
#include <string>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace vireon::change {

struct WriteTarget {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::string kundennummer;

  // All five, in this order, from an object or a five-element array.
  static constexpr auto json_fields() {
    using R = WriteTarget;
    namespace record = corvella::record;
    return record::describe<R>("struct WriteTarget", corvella::Wording::Serde, record::required("host", &R::host),
                               record::required("port", &R::port), record::required("database", &R::database),
                               record::required("username", &R::username),
                               record::required("kundennummer", &R::kundennummer))
        .or_array(corvella::Arity::ExactNamingRecord);
  }
  static corvella::Result<WriteTarget, corvella::JsonError> read(const corvella::Json& value) {
    return corvella::record::read<WriteTarget>(value);
  }
  corvella::OrderedJson to_json() const { return corvella::record::write(*this); }
  bool operator==(const WriteTarget&) const = default;
};

} // namespace vireon::change
