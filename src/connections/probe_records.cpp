/*
 * Returns as text the same mode that ProbeParams defaults to.
 */
#include "connections/probe_records.hpp"

namespace corvella::connections {

std::string_view default_ssl_mode() {
  return "prefer";
}

} // namespace corvella::connections
