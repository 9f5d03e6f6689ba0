/*
 * Converts saved connections, the active connection and the save choice between JSON and typed
 * records. The two connection readers hand the value to a RecordReader, which accepts an object or
 * an array, then take one field after another; the first TRY that fails ends the read with its
 * error. Both share read_ssl_mode, so absent and unknown modes are treated alike in each. The
 * writers add their keys one by one to ordered JSON, so statement order is output order, and it
 * differs from the order of the names the readers pass for the array form.
 */
#include "connections/connection_records.hpp"

#include "util/time.hpp"

namespace corvella::connections {
namespace {

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// An absent or null mode is the one every connection was tested with before the field existed.
Result<SslMode, JsonError> read_ssl_mode(const RecordReader& r) {
  auto text = TRY(r.optional<std::string>("ssl_mode"));
  if (!text) return kDefaultSslMode;
  auto mode = parse_ssl_mode(*text);
  if (!mode) {
    return fail(r.field_error("ssl_mode", serde::invalid_value(Json(*text), "one of disable, prefer, require")));
  }
  return *mode;
}

} // namespace

Result<SavedConnection, JsonError> SavedConnection::read(const Json& value) {
  // An array is matched to these names by position, so `ssl_mode` stands last although to_json
  // writes it after `username`. Inserting a name further up would shift the values of arrays
  // already stored.
  const auto r =
      TRY(RecordReader::object_or_array(value, "struct SavedConnection",
                                        {"id", "name", "host", "port", "database", "username", "kundennummer",
                                         "write_mode", "user_kuerzel", "last_used_at", "ssl_mode"},
                                        Wording::Serde, Arity::AtMost));
  // Ten is the eleven names less `ssl_mode`. An array of 10 reads with the default mode, while one
  // of 9 fails with "invalid length 9, expected at least 10 elements", even if the value left out
  // is optional.
  if (value.is_array() && value.size() < 10) {
    return fail(r.error("invalid length " + std::to_string(value.size()) + ", expected at least 10 elements"));
  }
  SavedConnection out;
  out.id = TRY(r.required<std::string>("id"));
  out.name = TRY(r.optional<std::string>("name"));
  out.host = TRY(r.required<std::string>("host"));
  out.port = TRY(r.required<std::uint16_t>("port"));
  out.database = TRY(r.required<std::string>("database"));
  out.username = TRY(r.required<std::string>("username"));
  out.kundennummer = TRY(r.optional<std::string>("kundennummer"));
  out.write_mode = TRY(r.optional<std::string>("write_mode"));
  out.user_kuerzel = TRY(r.optional<std::string>("user_kuerzel"));
  out.last_used_at = TRY(r.optional<std::string>("last_used_at"));
  out.ssl_mode = TRY(read_ssl_mode(r));
  return out;
}

OrderedJson SavedConnection::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["name"] = optional_text(name);
  out["host"] = host;
  out["port"] = port;
  out["database"] = database;
  out["username"] = username;
  // Written in every case, so a record read without a mode states "prefer" explicitly from its
  // next save on.
  out["ssl_mode"] = std::string(ssl_mode_text(ssl_mode));
  out["kundennummer"] = optional_text(kundennummer);
  out["write_mode"] = optional_text(write_mode);
  out["user_kuerzel"] = optional_text(user_kuerzel);
  out["last_used_at"] = optional_text(last_used_at);
  // This key and the next are not among the names read() asks for, which is why both come back as
  // false.
  out["password_missing"] = password_missing;
  out["from_settings"] = from_settings;
  return out;
}

Result<ActiveConnection, JsonError> ActiveConnection::read(const Json& value) {
  const auto r = TRY(RecordReader::object_or_array(value, "struct ActiveConnection",
                                                   {"connection_id", "host", "port", "database", "username",
                                                    "kundennummer", "user_kuerzel", "activated_at", "ssl_mode"},
                                                   Wording::Serde, Arity::AtMost));
  // Eight is the nine names less `ssl_mode`, the one value an array may leave out.
  if (value.is_array() && value.size() < 8) {
    return fail(r.error("invalid length " + std::to_string(value.size()) + ", expected at least 8 elements"));
  }
  ActiveConnection out;
  out.connection_id = TRY(r.required<std::string>("connection_id"));
  out.host = TRY(r.required<std::string>("host"));
  out.port = TRY(r.required<std::uint16_t>("port"));
  out.database = TRY(r.required<std::string>("database"));
  out.username = TRY(r.required<std::string>("username"));
  // Required here but optional in SavedConnection: an active record with a null `kundennummer`
  // does not read.
  out.kundennummer = TRY(r.required<std::string>("kundennummer"));
  out.user_kuerzel = TRY(r.optional<std::string>("user_kuerzel"));
  out.activated_at = TRY(r.required<std::string>("activated_at"));
  out.ssl_mode = TRY(read_ssl_mode(r));
  return out;
}

OrderedJson ActiveConnection::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["connection_id"] = connection_id;
  out["host"] = host;
  out["port"] = port;
  out["database"] = database;
  out["username"] = username;
  out["kundennummer"] = kundennummer;
  out["user_kuerzel"] = optional_text(user_kuerzel);
  out["activated_at"] = activated_at;
  out["ssl_mode"] = std::string(ssl_mode_text(ssl_mode));
  return out;
}

Result<SaveChoice, JsonError> SaveChoice::read(const Json& value) {
  auto unknown = [](const std::string& name) {
    return JsonError{"unknown variant `" + name + "`, expected one of `new`, `dont`, `update`", std::nullopt};
  };
  // Handles the bare names. "update" is a known name that needs an id, so on its own it gets a
  // type error instead of the unknown-variant one.
  auto unit = [&](const std::string& name) -> Result<SaveChoice, JsonError> {
    if (name == "new") return SaveChoice{SaveNew{}};
    if (name == "dont") return SaveChoice{SaveDont{}};
    if (name == "update") return fail(serde::invalid_type(Json("update"), "newtype variant"));
    return fail(unknown(name));
  };
  if (value.is_string()) return unit(value.get<std::string>());
  // Exactly one key names the choice: {"new": null, "dont": null} is refused here, as are an empty
  // object, numbers and arrays.
  if (!value.is_object() || value.size() != 1) return fail(serde::invalid_type(value, "enum SaveChoice"));
  const std::string name = value.begin().key();
  const Json& inner = value.begin().value();
  if (name == "update") {
    if (!inner.is_string()) return fail(serde::invalid_type(inner, "a string"));
    return SaveChoice{SaveUpdate{inner.get<std::string>()}};
  }
  // The name is checked before its value, so {"other": 1} is reported as an unknown variant and
  // {"new": 1} as a wrong type.
  if (name != "new" && name != "dont") return fail(unknown(name));
  if (!inner.is_null()) return fail(serde::invalid_type(inner, "unit variant"));
  return unit(name);
}

std::string record_timestamp_now() {
  return rfc3339_utc_millis(now_utc());
}

} // namespace corvella::connections
