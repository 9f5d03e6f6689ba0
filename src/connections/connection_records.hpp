#pragma once

// The practice-database connections a person keeps and the one in use, as they are stored in the
// Vireon tool's settings ("connections", "active") and answered to the front end, and the records the
// connection commands exchange (SaveChoice, UpdateOutcome, ActivateOutcome).
//
// Each record reads from a JSON object (unknown keys passed over) or from an array of its values in
// field order; a missing required key, a value of the wrong type or a port outside 0..65535 makes it
// unreadable. Optional fields without a value are written as null.
//
// A saved connection keeps the transport security it was tested with (`ssl_mode`); a record written
// before that field existed reads as "prefer", and a mode this program does not know makes the record
// unreadable rather than weaker.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "connections/ssl_mode.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::connections {

struct SavedConnection {
  std::string id; // a random UUID (version 4), lower-case text; "legacy" for the shown legacy entry
  std::optional<std::string> name;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  SslMode ssl_mode = kDefaultSslMode;
  std::optional<std::string> kundennummer;
  std::optional<std::string> write_mode; // "live", "offline" or none (undeclared)
  std::optional<std::string> user_kuerzel;
  std::optional<std::string> last_used_at; // RFC 3339, UTC, fixed millisecond precision
  bool password_missing = false;           // answered to the front end; read back as false
  bool from_settings = false;              // only on the legacy entry the list shows; read back as false

  static Result<SavedConnection, JsonError> read(const Json& value);
  OrderedJson to_json() const;
  bool operator==(const SavedConnection&) const = default;
};

struct ActiveConnection {
  std::string connection_id;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::string kundennummer;
  std::optional<std::string> user_kuerzel;
  std::string activated_at;
  // The mode the activated connection was tested with; the connector is started with it.
  SslMode ssl_mode = kDefaultSslMode;

  static Result<ActiveConnection, JsonError> read(const Json& value);
  OrderedJson to_json() const;
  bool operator==(const ActiveConnection&) const = default;
};

// What the activation command does with the tested connection it activates.
struct SaveNew {
  bool operator==(const SaveNew&) const = default;
};
struct SaveDont {
  bool operator==(const SaveDont&) const = default;
};
struct SaveUpdate {
  std::string id;
  bool operator==(const SaveUpdate&) const = default;
};
struct SaveChoice {
  std::variant<SaveNew, SaveDont, SaveUpdate> choice;

  // "new", "dont", {"new": null}, {"dont": null}, {"update": "<id>"}; anything else is refused.
  static Result<SaveChoice, JsonError> read(const Json& value);
  bool operator==(const SaveChoice&) const = default;
};

struct UpdateOutcome {
  bool ok = false;
  std::optional<std::string> error_code;
  std::optional<SavedConnection> connection;

  // All three keys, absent values as null.
  static constexpr auto json_fields() {
    using R = UpdateOutcome;
    return record::describe<R>("struct UpdateOutcome", Wording::Serde, record::required("ok", &R::ok),
                               record::nullable("error_code", &R::error_code),
                               record::nullable("connection", &R::connection));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct ActivateOutcome {
  bool ok = false;
  std::optional<std::string> error_code;
  std::optional<ActiveConnection> active;

  // "error_code" and "active" left out when absent.
  static constexpr auto json_fields() {
    using R = ActivateOutcome;
    return record::describe<R>("struct ActivateOutcome", Wording::Serde, record::required("ok", &R::ok),
                               record::optional("error_code", &R::error_code), record::optional("active", &R::active));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The moment now as the records store it: "2026-01-02T03:04:05.678Z" (fixed width, so texts sort).
std::string record_timestamp_now();

} // namespace corvella::connections
