/*
 * Builds the log name of a session's end and decides which relay addresses are acceptable, two
 * tasks that share no state.
 */
#include "dictation/core/relay_end.hpp"

#include <arpa/inet.h>

#include <array>

#include "http/url.hpp"
#include "util/text.hpp"

namespace corvella::dictation {

std::string RelayEnd::name() const {
  static constexpr std::array<std::string_view, 11> names{
      "Normal",  "GrantedTimeReached", "TicketRefused", "ProtocolError", "Idle", "VendorFailed", "DatabaseUnavailable",
      "Refused", "NoAnswer",           "Dropped",       "Unexpected"};
  const auto index = static_cast<std::size_t>(kind);
  // A number past the table is named "Unexpected", but gets no payload, as that is tied to the
  // exact kind below.
  std::string out(index < names.size() ? names[index] : "Unexpected");
  if (kind == Kind::Refused || kind == Kind::Unexpected) out += "(" + std::to_string(payload) + ")";
  return out;
}

namespace {

bool is_loopback_host(std::string host) {
  host = to_lower_ascii(host);
  if (host == "localhost") return true;
  // "[::1]" becomes "::1", since inet_pton takes an IPv6 address without brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

} // namespace

bool relay_url_is_allowed(std::string_view relay_url) {
  const auto url = WebUrl::parse(relay_url);
  if (!url || url->host().empty()) return false;
  const std::string scheme = url->scheme();
  if (scheme == "wss") return true;
  return scheme == "ws" && is_loopback_host(url->host());
}

} // namespace corvella::dictation
