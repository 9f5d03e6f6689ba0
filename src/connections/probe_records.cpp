#include "connections/probe_records.hpp"

namespace corvella::connections {

std::string_view default_ssl_mode() {
  return "prefer";
}

Result<ProbeParams, JsonError> ProbeParams::read(const Json& value) {
  const auto r = TRY(RecordReader::object_or_array(value, "struct ProbeParams",
                                                   {"host", "port", "database", "username", "password", "ssl_mode"},
                                                   Wording::Serde, Arity::AtMost));
  ProbeParams out;
  out.host = TRY(r.required<std::string>("host"));
  out.port = TRY(r.required<std::uint16_t>("port"));
  out.database = TRY(r.required<std::string>("database"));
  out.username = TRY(r.required<std::string>("username"));
  out.password = TRY(r.required<std::string>("password"));
  out.ssl_mode = TRY(r.or_default<std::string>("ssl_mode", std::string(default_ssl_mode())));
  return out;
}

OrderedJson ProbeOutcome::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["ok"] = ok;
  if (error_code) out["error_code"] = *error_code;
  if (connection_id) out["connection_id"] = *connection_id;
  if (kundennummer) out["kundennummer"] = *kundennummer;
  return out;
}

} // namespace corvella::connections
