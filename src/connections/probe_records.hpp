#pragma once

// The records of a connection test: the settings under test and its answer; and the database a write
// names, which is the engine's record.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/write_proposal.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::connections {

// Connection settings under test, kept exactly as given (no trimming).
struct ProbeParams {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::string password; // may be empty; never logged
  std::string ssl_mode = "prefer";

  // An object with these keys or an array of the values in field order (ssl_mode may be left off);
  // ssl_mode absent reads as "prefer".
  static constexpr auto json_fields() {
    using R = ProbeParams;
    return record::describe<R>("struct ProbeParams", Wording::Serde, record::required("host", &R::host),
                               record::required("port", &R::port), record::required("database", &R::database),
                               record::required("username", &R::username), record::required("password", &R::password),
                               record::defaulted("ssl_mode", &R::ssl_mode))
        .or_array(Arity::AtMost);
  }
  static Result<ProbeParams, JsonError> read(const Json& value) { return record::read<ProbeParams>(value); }
  bool operator==(const ProbeParams&) const = default;
};

std::string_view default_ssl_mode();

// {"ok": true, "connection_id", "kundennummer"} or {"ok": false, "error_code"}.
struct ProbeOutcome {
  bool ok = false;
  std::optional<std::string> error_code;
  std::optional<std::string> connection_id;
  std::optional<std::string> kundennummer;

  static ProbeOutcome failed(std::string code) { return {false, std::move(code), std::nullopt, std::nullopt}; }
  static constexpr auto json_fields() {
    using R = ProbeOutcome;
    return record::describe<R>("struct ProbeOutcome", Wording::Serde, record::required("ok", &R::ok),
                               record::optional("error_code", &R::error_code),
                               record::optional("connection_id", &R::connection_id),
                               record::optional("kundennummer", &R::kundennummer));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const ProbeOutcome&) const = default;
};

// The database a write names: the engine's record, the one definition.
using WriteTarget = engine::WriteTarget;

} // namespace corvella::connections
